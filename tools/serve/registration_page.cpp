// The registration page: a form filled from each card placed on the reader (/v1/events) or read on
// request (/v1/read), the card's newer address marked as the current one and each failed check
// marked beside its field. One tab holds the event stream and passes its events to the page's
// other tabs, so that tabs do not take the browser's few connections to the service. It asks for
// the service's token only when a request is refused for want of it.
#include "tools/serve/registration_page.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

namespace page {

namespace {

// Chooses the page's language from an Accept-Language header and builds the page in it.
// languageFor cuts the header into ranges, has languageOfRange name the language of each and
// weightOfElement weigh it, and returns the best; registrationPage then copies kPage and puts what
// textFor returns in place of each {{key}}. kTexts is the common source of wording for the HTML
// and the script, which looks entries up by the same keys, so a renamed key has to change in the
// table, the HTML and the script together. No call leaves anything behind for the next but the
// compiled expression in weightOf.
struct Text {
    const char* key;
    const char* chinese;
    const char* english;
};

// Every label and message of the page. The page's script gets the table as `texts`; its HTML
// names an entry as {{key}}. An empty English message leaves the service's own message shown.
constexpr Text kTexts[] = {
    {"title", "证件登记", "Registration"},
    {"name", "姓名", "Name"},
    {"sex", "性别", "Sex"},
    {"nation", "民族", "Nation"},
    {"birth_date", "出生日期", "Birth date"},
    {"id_number", "公民身份号码", "ID number"},
    {"address", "住址", "Address"},
    {"new_address", "现住址", "Current address"},
    {"current", "当前", "current"},
    {"earlier", "旧址", "earlier"},
    {"issuing_authority", "签发机关", "Issuing authority"},
    {"validity", "有效期限", "Validity"},
    {"portrait", "照片", "Portrait"},
    {"noPortrait", "无照片", "No portrait"},
    {"read", "读卡", "Read the card"},
    {"token", "令牌", "Token"},
    {"useToken", "使用", "Use"},
    {"place", "请将证件放在读卡器上。", "Place a card on the reader."},
    {"reading", "正在读卡……", "Reading …"},
    {"readDone", "已读卡。", "Read."},
    {"readChecks", "已读卡；请核对标红的项目。", "Read; check the fields marked in red."},
    {"portraitNotSaved", "已读卡，但照片未能保存。", "Read; the portrait could not be saved."},
    {"removed", "证件已从读卡器上取下。", "The card was taken off the reader."},
    {"tokenAsked", "服务要求令牌。", "The service asks for its token."},
    {"noAnswer", "服务没有应答。", "The service does not answer."},
    {"retrying", "服务没有应答，正在重试。", "The service does not answer; trying again."},
    {"error6", "读卡器上没有证件。", ""},
    {"error7", "证件有应答，但未能读出；请取下后重新放置。", ""},
    {"malformed", "号码格式不符", "not an ID number"},
    {"wrong_check_character", "校验位不符", "check character wrong"},
    {"differs", "与身份号码不符", "differs from the ID number"},
    {"not_a_date", "日期无效", "no such day"},
    {"expired", "已过期", "expired"},
    {"not_yet_valid", "尚未生效", "not yet valid"},
    {"unreadable", "期限无法识别", "unreadable"},
};

// The script's state is one token, one `latest` event and the promise `tokenGiven`. listen() never
// returns, so the lock it runs under stays with its tab until that closes. A 401 makes it wait on
// `tokenGiven`, which useToken resolves, and it asks again at once; after a stream's end, another
// status or an error it waits 2 s. Chunks are gathered in `buffered` because one may end in the
// middle of an event. A channel does not deliver to its own sender, so fromStream shows an event
// itself as well as posting it. Card texts go in through textContent, where markup stays plain
// text.
const char* const kPage = R"page(<!DOCTYPE html>
<html lang="{{lang}}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{title}}</title>
<style>
  html { height: 100%; }
  body { font: 22px/1.4 "Noto Sans CJK SC", "Noto Sans SC", system-ui, sans-serif; margin: 0;
         padding: 14px 22px; box-sizing: border-box; color: #111; background: #fafafa; }
  h1 { font-size: 1.2em; margin: 0 0 .5em; }
  main { display: grid; grid-template-columns: minmax(0, 1fr) 216px; gap: 22px;
         align-items: start; }
  /* Label, value and the mark of a failed check in three columns: dd holds no box itself. */
  dl { display: grid; grid-template-columns: max-content minmax(0, 1fr) max-content;
       gap: .35em .6em; margin: 0; }
  dt { font-weight: 600; padding-top: calc(.15em + 2px); display: flex; flex-direction: column;
       align-items: flex-start; gap: .15em; }
  dd { display: contents; }
  dt[hidden], dd[hidden], .mark[hidden], #tokenBox[hidden] { display: none; }
  .value { min-width: 0; min-height: 1.4em; padding: .15em .4em; background: #fff;
           border: 2px solid #999; border-radius: 4px; white-space: pre-wrap;
           overflow-wrap: anywhere; user-select: all; }
  .value.failed { border-color: #b00000; }
  .value.earlier { color: #555; background: #eee; }
  .value.current { border-color: #1a7f37; }
  .check { align-self: center; }
  .mark { font-size: .8em; font-weight: normal; padding: .05em .45em; border-radius: 4px;
          color: #fff; background: #b00000; white-space: nowrap; }
  .mark.current { background: #1a7f37; }
  .mark.earlier { background: #666; }
  figure { margin: 0; width: 204px; height: 252px; border: 1px solid #888; background: #eee;
           display: flex; align-items: center; justify-content: center; color: #666; }
  #portrait { width: 204px; height: 252px; object-fit: contain; }
  #portrait:not([src]) { display: none; }
  #portrait[src] + span { display: none; }
  button { font: inherit; padding: .3em 1em; }
  #read { width: 206px; margin-top: .6em; }
  #status { margin-top: .5em; font-size: .85em; }
  #status.problem { color: #b00000; }
  #tokenBox { margin-top: .5em; font-size: .85em; }
  #token { font: inherit; width: 100%; box-sizing: border-box; }
</style>
</head>
<body>
<h1>{{title}}</h1>
<main>
<form id="card" autocomplete="off">
<dl>
  <dt>{{name}}</dt><dd><div class="value" id="name" lang="zh-CN"></div>
    <span class="check"></span></dd>
  <dt>{{sex}}</dt><dd><div class="value" id="sex" lang="zh-CN"></div>
    <span class="check"><span class="mark" id="sex_check" hidden></span></span></dd>
  <dt>{{nation}}</dt><dd><div class="value" id="nation" lang="zh-CN"></div>
    <span class="check"></span></dd>
  <dt>{{birth_date}}</dt><dd><div class="value" id="birth_date"></div>
    <span class="check"><span class="mark" id="birth_date_check" hidden></span></span></dd>
  <dt>{{id_number}}</dt><dd><div class="value" id="id_number"></div>
    <span class="check"><span class="mark" id="id_number_check" hidden></span></span></dd>
  <dt>{{address}}<span class="mark earlier" id="address_mark" hidden>{{earlier}}</span></dt>
  <dd><div class="value" id="address" lang="zh-CN"></div><span class="check"></span></dd>
  <dt class="moved" hidden>{{new_address}}<span class="mark current">{{current}}</span></dt>
  <dd class="moved" hidden><div class="value current" id="new_address" lang="zh-CN"></div>
    <span class="check"></span></dd>
  <dt>{{issuing_authority}}</dt>
  <dd><div class="value" id="issuing_authority" lang="zh-CN"></div><span class="check"></span></dd>
  <dt>{{validity}}</dt><dd><div class="value" id="validity" lang="zh-CN"></div>
    <span class="check"><span class="mark" id="validity_check" hidden></span></span></dd>
</dl>
</form>
<aside>
<figure><img id="portrait" alt="{{portrait}}"><span>{{noPortrait}}</span></figure>
<button id="read" type="button">{{read}}</button>
<div id="status" role="status">{{place}}</div>
<div id="tokenBox" hidden>
  <label for="token">{{token}}</label> <input id="token" type="password">
  <button id="useToken" type="button">{{useToken}}</button>
</div>
</aside>
</main>
<script>
"use strict";
const texts = {{texts}};
const fields = ["name", "sex", "nation", "birth_date", "id_number", "address",
                "issuing_authority", "new_address"];
/* Each check's faults, by the text that marks them. */
const faults = {
  id_number: {malformed: "malformed", wrong_check_character: "wrong_check_character"},
  birth_date: {differs: "differs", not_a_date: "not_a_date"},
  sex: {differs: "differs"},
  validity: {expired: "expired", not_yet_valid: "not_yet_valid", not_a_date: "unreadable"},
};
const tab = Math.random().toString(36).slice(2);
const channel = typeof BroadcastChannel === "function" ?
    new BroadcastChannel("idr210-events") : null;
let token = sessionStorage.getItem("idr210-token") || "";
let tokenGiven = null;
let holdsStream = false;
let latest = null;

function headers() {
  const given = {"Content-Type": "application/json"};
  if (token) { given["Authorization"] = "Bearer " + token; }
  return given;
}

function say(text, problem) {
  const status = document.getElementById("status");
  status.textContent = text;
  status.className = problem ? "problem" : "";
}

/* The card's own texts, as read. */
function put(id, text) {
  document.getElementById(id).textContent = text;
}

function mark(key, fault) {
  const text = fault && fault !== "ok" ? (texts[faults[key][fault]] || fault) : "";
  const shown = document.getElementById(key + "_check");
  shown.textContent = text;
  shown.hidden = !text;
  document.getElementById(key).classList.toggle("failed", Boolean(text));
  return Boolean(text);
}

function fill(card) {
  for (const key of fields) { put(key, card[key] || ""); }
  put("validity", (card.valid_from || "") + " - " + (card.valid_to || ""));
  const moved = Boolean(card.new_address);
  for (const element of document.querySelectorAll(".moved")) { element.hidden = !moved; }
  document.getElementById("address").classList.toggle("earlier", moved);
  document.getElementById("address_mark").hidden = !moved;
  const found = card.checks || {};
  let failed = false;
  for (const key of Object.keys(faults)) { failed = mark(key, found[key]) || failed; }
  const portrait = document.getElementById("portrait");
  if (card.portrait) { portrait.src = card.portrait; } else { portrait.removeAttribute("src"); }
  if (card.portrait_saved === false) { say(texts.portraitNotSaved, true); }
  else { say(failed ? texts.readChecks : texts.readDone, failed); }
}

function show(object) {
  if (object.type === "identity") { fill(object); }
  else if (object.type === "card_removed") { say(texts.removed, false); }
  else if (object.type === "error") { say(texts["error" + object.code] || object.message, true); }
}

/* The token, once the user gives it in this tab or another. */
function askForToken() {
  document.getElementById("tokenBox").hidden = false;
  say(texts.tokenAsked, true);
  if (!tokenGiven) {
    let resolve;
    tokenGiven = new Promise((done) => { resolve = done; });
    tokenGiven.resolve = resolve;
  }
  return tokenGiven;
}

function useToken(given) {
  token = given;
  sessionStorage.setItem("idr210-token", token);
  document.getElementById("tokenBox").hidden = true;
  say(texts.place, false);
  if (tokenGiven) { tokenGiven.resolve(); tokenGiven = null; }
}

async function readCard() {
  say(texts.reading, false);
  try {
    const answer = await fetch("/v1/read", {method: "POST", headers: headers(), body: "{}"});
    if (answer.status === 401) { askForToken(); return; }
    show(await answer.json());
  } catch (error) {
    say(texts.noAnswer, true);
  }
}

/* What the stream brings, shown here and in the page's other tabs. */
function fromStream(object) {
  latest = object;
  show(object);
  if (channel) { channel.postMessage({event: object}); }
}

function streamSays(key, problem) {
  say(texts[key], problem);
  if (channel) { channel.postMessage({say: key, problem: problem}); }
}

/* The event stream through fetch, which can bear the token as EventSource cannot. */
async function listen() {
  for (;;) {
    try {
      const answer = await fetch("/v1/events", {headers: headers()});
      if (answer.status === 401) {
        if (channel) { channel.postMessage({say: "tokenAsked", problem: true, ask: true}); }
        await askForToken();
        continue;
      }
      if (answer.status !== 200) { fromStream(await answer.json()); }
      else {
        const reader = answer.body.pipeThrough(new TextDecoderStream()).getReader();
        let buffered = "";
        for (;;) {
          const {value, done} = await reader.read();
          if (done) { break; }
          buffered += value;
          let end;
          while ((end = buffered.indexOf("\n\n")) >= 0) {
            const block = buffered.slice(0, end);
            buffered = buffered.slice(end + 2);
            for (const line of block.split("\n")) {
              if (line.startsWith("data: ")) { fromStream(JSON.parse(line.slice(6))); }
            }
          }
        }
      }
    } catch (error) {
      streamSays("retrying", true);
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

if (channel) {
  channel.onmessage = (message) => {
    const data = message.data;
    if (data.to && data.to !== tab) { return; }
    if (data.token !== undefined) { useToken(data.token); }
    if (data.event) { show(data.event); }
    else if (data.say) {
      if (data.ask) { askForToken(); } else { say(texts[data.say], data.problem); }
    }
    else if (data.hello && holdsStream) {
      /* A tab opened later gets the card shown and the token given so far. */
      const known = {to: data.hello};
      if (latest) { known.event = latest; }
      if (token) { known.token = token; }
      channel.postMessage(known);
    }
  };
}

document.getElementById("read").addEventListener("click", readCard);
document.getElementById("portrait").addEventListener("error", (event) => {
  event.target.removeAttribute("src");
});
document.getElementById("useToken").addEventListener("click", () => {
  const given = document.getElementById("token").value.trim();
  useToken(given);
  if (channel) { channel.postMessage({token: given}); }
});

/* One tab of the page holds the stream: the one that holds the lock, which passes to another
   tab when it closes. Without locks or channels each tab listens for itself. */
if (channel && navigator.locks) {
  navigator.locks.request("idr210-events", () => { holdsStream = true; return listen(); });
  channel.postMessage({hello: tab});
} else {
  listen();
}
</script>
</body>
</html>
)page";

// The same letters, in whichever case: language tags are compared so.
bool sameTag(std::string_view tag, std::string_view lowerCase) {
    // With both ends given, std::equal also compares the lengths, so "zho" is not "zh" and an
    // empty tag matches nothing but an empty one. Only the first argument is lowered: "ZH" matches
    // "zh", but a second argument with capitals would match nothing.
    return std::equal(tag.begin(), tag.end(), lowerCase.begin(), lowerCase.end(),
                      [](char given, char wanted) {
                          // std::tolower is undefined for negative values other than EOF, which a
                          // header byte above 127 would be where char is signed.
                          return std::tolower(static_cast<unsigned char>(given)) == wanted;
                      });
}

// Takes spaces and tabs off both ends and keeps those inside. The result is a view into the
// caller's characters and must not outlive them.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // For an empty or blank text there is no first character to keep, and substr would throw
    // std::out_of_range when given npos.
    if (first == std::string_view::npos) {
        return {};
    }
    // For " en " the first kept character is at 1 and the last at 2, so the length is 2 - 1 + 1 =
    // 2.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The weight of a range asked for without one, in thousandths.
constexpr int kFullWeight = 1000;

// A weight in thousandths: "0" to "1" with at most three decimals (a qvalue of HTTP); 0, as
// for a range refused, when it is malformed.
int weightOf(std::string_view text) {
    // Compiled once, at the first call, since building a regular expression costs far more than
    // matching these few characters. It takes "0", "0.", "0.25", "1" and "1.000"; it refuses ".5",
    // "1.5" and "0.1234".
    static const std::regex kWeight(R"(0(\.[0-9]{0,3})?|1(\.0{0,3})?)");
    if (!std::regex_match(text.begin(), text.end(), kWeight)) {
        return 0;
    }
    // The weight is worked out on the digits, without floating point, so that equal weights
    // compare equal. "0.25" loses its point to become "025", is filled up to "0250" and gives 250;
    // "1" becomes "1000" and gives 1000.
    std::string thousandths(text);
    thousandths.erase(std::remove(thousandths.begin(), thousandths.end(), '.'), thousandths.end());
    // The match above leaves one to four digits here, so this only ever adds zeros and never cuts
    // one off, and std::stoi has a number it can always read. It reads in base 10, whatever zeros
    // lead.
    thousandths.resize(4, '0');
    return std::stoi(thousandths);
}

// The weight of one element of the header from its parameters, ";q=0.5" or none.
int weightOfElement(std::string_view parameters) {
    // A range without a q parameter keeps this weight, and so does one whose parameters have other
    // names.
    int weight = kFullWeight;
    while (!parameters.empty()) {
        // The text starts with its semicolon, so the first piece is empty and passes without
        // effect. ";q=0.5" gives "" and then "q=0.5", where npos as the end makes substr take all
        // that is left.
        const std::size_t end = parameters.find(';');
        const std::string_view parameter = trimmed(parameters.substr(0, end));
        // The case of npos has to be apart: npos + 1 wraps round to 0, so substr would return the
        // same text again and the loop would not end.
        parameters =
            end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
        // substr(0, 2) of a shorter piece is just shorter and fails the comparison, so no length
        // needs checking first. "Q=" is accepted too. When q is given twice, the later one counts;
        // a malformed one makes the weight 0, not the full weight.
        if (sameTag(parameter.substr(0, 2), "q=")) {
            weight = weightOf(parameter.substr(2));
        }
    }
    return weight;
}

// The language a range names among the page's, by its primary subtag.
std::optional<Language> languageOfRange(std::string_view range) {
    // "zh-Hant-TW" and "zh-CN" both come down to "zh", and "en-GB" to "en", so a region or script
    // makes no difference to the choice. Without a hyphen the whole range is the primary subtag.
    const std::string_view primary = range.substr(0, range.find('-'));
    if (sameTag(primary, "zh")) {
        return Language::kChinese;
    }
    if (sameTag(primary, "en")) {
        return Language::kEnglish;
    }
    // Other languages end here, and so does the wildcard "*"; languageFor passes over them
    // whatever their weight.
    return std::nullopt;
}

// Gives the text for one placeholder of kPage. The names "lang" and "texts" are tested before the
// table, so an entry in kTexts with either key would reach the script but never the HTML.
std::string textFor(std::string_view key, Language language) {
    if (key == "lang") {
        return tagOf(language);
    }
    if (key == "texts") {
        // The whole table in one language becomes a JSON object, which the script reads as a
        // JavaScript literal. dump() escapes quotes and backslashes but not "</script", which in a
        // text would end the script element early. It throws on text that is not UTF-8, so the
        // table's strings have to be compiled as UTF-8.
        nlohmann::json all = nlohmann::json::object();
        for (const Text& text : kTexts) {
            all[text.key] = language == Language::kChinese ? text.chinese : text.english;
        }
        return all.dump();
    }
    for (const Text& text : kTexts) {
        // The text goes into the HTML as it stands, for the portrait also into a quoted attribute,
        // so an entry named there must hold its "<", "&" and double quotes already escaped.
        if (key == text.key) {
            return language == Language::kChinese ? text.chinese : text.english;
        }
    }
    // A key that is not in the table comes out as its own name, so a misspelt placeholder shows up
    // as a word on the page and does not stop it from being built.
    return std::string(key);
}

}  // namespace

// Picks the page's language with the highest weight. "fr,en;q=0.5,zh-CN;q=0.7" passes over fr,
// takes English at 500 and then Chinese at 700. An empty header, or one that names neither
// language, gives English.
Language languageFor(std::string_view acceptLanguage) {
    Language best = Language::kEnglish;
    // Starting from 0 with a strict comparison below has two effects: a range with q=0, or a
    // malformed weight, is never chosen, and of two equal weights the earlier stays, so "en,zh"
    // gives English and "zh,en" Chinese.
    int bestWeight = 0;
    while (!acceptLanguage.empty()) {
        const std::size_t end = acceptLanguage.find(',');
        const std::string_view element = acceptLanguage.substr(0, end);
        // Moves on past the comma, or to an empty view after the last element, which ends the
        // loop. `element` stays valid, because only the view is replaced and not the characters
        // under it.
        acceptLanguage =
            end == std::string_view::npos ? std::string_view() : acceptLanguage.substr(end + 1);
        const std::size_t semicolon = element.find(';');
        const std::optional<Language> language =
            languageOfRange(trimmed(element.substr(0, semicolon)));
        // The parameters are handed over with their leading semicolon, as weightOfElement expects.
        // An element without any needs the empty view, since substr(npos) would throw.
        const int weight = weightOfElement(
            semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon));
        if (language && weight > bestWeight) {
            best = *language;
            bestWeight = weight;
        }
    }
    return best;
}

// Gives the full tag that textFor also puts into the page's lang attribute. Chinese is always
// "zh-CN" here, even when the browser asked for another kind, because the table holds only one
// Chinese wording.
std::string tagOf(Language language) {
    return language == Language::kChinese ? "zh-CN" : "en";
}

// Goes through kPage once from front to back, with `rest` as the part not yet copied. Inserted
// text goes straight to `page` and is not searched again, so braces in a message or in the JSON
// cannot be taken for a placeholder.
std::string registrationPage(Language language) {
    std::string page;
    std::string_view rest = kPage;
    for (std::size_t open = rest.find("{{"); open != std::string_view::npos;
         open = rest.find("{{")) {
        // Relies on every "{{" in kPage having its "}}" after it, with no check for npos. New
        // styles or script in the page must therefore not contain two opening braces in a row, as
        // nested object literals easily do; a space between them is enough.
        const std::size_t close = rest.find("}}", open);
        page += rest.substr(0, open);
        // The key lies between the two pairs of braces. If `rest` began at "<title>{{title}}",
        // open would be 7 and close 14, so the key is the 14 - 7 - 2 = 5 characters from 9 on, and
        // the copying goes on from 16.
        page += textFor(rest.substr(open + 2, close - open - 2), language);
        rest = rest.substr(close + 2);
    }
    // What follows the last placeholder, {{texts}}, still has to be added: nearly the whole script
    // and the closing tags.
    page += rest;
    return page;
}

}  // namespace page
