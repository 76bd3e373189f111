// The page: a form filled from each card placed on the reader (/v1/events) or read on request
// (/v1/read). It asks for the service's token only when a request is refused for want of it.
#include "tools/serve/registration_page.h"

const char* const kRegistrationPage = R"page(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Registration</title>
<style>
  body { font: 22px/1.5 system-ui, sans-serif; margin: 1.5em; color: #111; background: #fafafa; }
  h1 { font-size: 1.4em; margin: 0 0 .6em; }
  main { display: flex; gap: 2em; flex-wrap: wrap; align-items: flex-start; }
  form { display: grid; grid-template-columns: max-content minmax(18em, 32em); gap: .4em 1em; }
  label { font-weight: 600; align-self: center; }
  input { font: inherit; padding: .2em .4em; border: 1px solid #888; border-radius: 4px;
          background: #fff; user-select: all; }
  figure { margin: 0; }
  #portrait { width: 204px; height: 252px; border: 1px solid #888; background: #eee;
              object-fit: contain; }
  button { font: inherit; padding: .3em 1.2em; margin-top: .8em; }
  #status { margin-top: .6em; min-height: 1.5em; }
  #status.problem { color: #a00; }
  #tokenBox[hidden] { display: none; }
</style>
</head>
<body>
<h1>Registration</h1>
<main>
<form id="card" autocomplete="off" onsubmit="return false">
  <label for="name">Name</label><input id="name" readonly>
  <label for="sex">Sex</label><input id="sex" readonly>
  <label for="nation">Nation</label><input id="nation" readonly>
  <label for="birth_date">Birth date</label><input id="birth_date" readonly>
  <label for="id_number">ID number</label><input id="id_number" readonly>
  <label for="address">Address</label><input id="address" readonly>
  <label for="issuing_authority">Authority</label><input id="issuing_authority" readonly>
  <label for="validity">Validity</label><input id="validity" readonly>
</form>
<figure>
  <img id="portrait" alt="Portrait">
</figure>
</main>
<button id="read" type="button">Read the card</button>
<div id="status" role="status">Place a card on the reader.</div>
<div id="tokenBox" hidden>
  <label for="token">Token</label> <input id="token" type="password">
  <button id="useToken" type="button">Use</button>
</div>
<script>
"use strict";
const fields = ["name", "sex", "nation", "birth_date", "id_number", "address",
                "issuing_authority"];
let token = sessionStorage.getItem("idr210-token") || "";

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

function askForToken() {
  document.getElementById("tokenBox").hidden = false;
  say("The service asks for its token.", true);
}

/* As the fields' attributes, which a read-only field shows and a copy of the page keeps. */
function put(id, text) {
  const field = document.getElementById(id);
  field.setAttribute("value", text);
  field.value = text;
}

function fill(card) {
  for (const key of fields) { put(key, card[key] || ""); }
  put("validity", (card.valid_from || "") + " - " + (card.valid_to || ""));
  const portrait = document.getElementById("portrait");
  if (card.portrait) { portrait.src = card.portrait; } else { portrait.removeAttribute("src"); }
  say(card.portrait_saved === false ? "Read; the portrait could not be saved." : "Read.", false);
}

function show(object) {
  if (object.type === "identity") { fill(object); }
  else if (object.type === "card_removed") { say("The card was taken off the reader.", false); }
  else if (object.type === "error") { say(object.message, true); }
}

async function readCard() {
  say("Reading ...", false);
  try {
    const answer = await fetch("/v1/read", {method: "POST", headers: headers(), body: "{}"});
    if (answer.status === 401) { askForToken(); return; }
    show(await answer.json());
  } catch (error) {
    say("The service does not answer.", true);
  }
}

/* The event stream through fetch, which can bear the token as EventSource cannot. */
async function listen() {
  for (;;) {
    try {
      const answer = await fetch("/v1/events", {headers: headers()});
      if (answer.status === 401) { askForToken(); return; }
      if (answer.status !== 200) { show(await answer.json()); }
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
              if (line.startsWith("data: ")) { show(JSON.parse(line.slice(6))); }
            }
          }
        }
      }
    } catch (error) {
      say("The service does not answer; trying again.", true);
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

document.getElementById("read").addEventListener("click", readCard);
document.getElementById("useToken").addEventListener("click", () => {
  token = document.getElementById("token").value.trim();
  sessionStorage.setItem("idr210-token", token);
  document.getElementById("tokenBox").hidden = true;
  say("Place a card on the reader.", false);
  listen();
});
listen();
</script>
</body>
</html>
)page";
