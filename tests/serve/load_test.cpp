// Many pages reading at once: every answer whole, every portrait its own card's, the reader free
// again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/serve/serve_fixture.h"

namespace {

// On Linux the whole load, which scripts/stress runs; under Wine, where the windows preset's suite
// runs it, ten clients reading forty times each, some seconds' work.
#if defined(_WIN32)
constexpr int kClients = 10;
constexpr int kReadsEach = 40;
#else
constexpr int kClients = 50;
constexpr int kReadsEach = 200;
#endif
// Steps of the timeline, each one read: the two cards alternate for the first reads of the
// load, then the last one stays.
constexpr int kAlternations = 1000;

std::string portraitUrl(const std::string& bitmap) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bitmap.size(); i += 3) {
        unsigned group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            group = group << 8 |
                    (i + j < bitmap.size() ? static_cast<unsigned char>(bitmap[i + j]) : 0U);
        }
        const std::size_t kept = std::min<std::size_t>(bitmap.size() - i, 3) + 1;
        for (std::size_t k = 0; k < 4; ++k) {
            text += k < kept ? alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return "data:image/bmp;base64," + text;
}

class Load : public ServeTest {
protected:
    // watch.json's two cards, one after the other on every read.
    std::string alternatingCards() const {
        const nlohmann::json watch =
            nlohmann::json::parse(readFile(std::filesystem::path(SCENARIO_DIR) / "watch.json"));
        nlohmann::json scenario = watch;
        scenario["timeline"] = nlohmann::json::array();
        for (int i = 0; i < kAlternations; ++i) {
            scenario["timeline"].push_back(
                {{"card", watch["timeline"][1 + 2 * (i % 2)]["card"]}, {"polls", 1}});
        }
        return writeScenario(scenario);
    }
};

TEST_F(Load, ManyClientsReadingAtOnce) {
    startService({"--keep-portraits"}, {"--scenario", alternatingCards()});
    // Per card's ID number, the hash of each different portrait answered with it, and how often.
    std::mutex lock;
    std::map<std::string, std::map<std::size_t, int>> portraits;
    std::atomic<int> incomplete{0};
    // What the first incomplete answer was, to tell a fault from a timeout.
    std::string firstIncomplete;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            HttpClient client = this->client();
            std::map<std::string, std::map<std::size_t, int>> seen;
            for (int r = 0; r < kReadsEach; ++r) {
                const std::optional<HttpResponse> result = client.post("/v1/read");
                if (!result || result->status != 200) {
                    if (incomplete++ == 0) {
                        const std::lock_guard<std::mutex> hold(lock);
                        firstIncomplete = result
                                              ? std::to_string(result->status) + " " + result->body
                                              : client.error();
                    }
                    continue;
                }
                const nlohmann::json card = nlohmann::json::parse(result->body, nullptr, false);
                if (!card.is_object() || card.value("type", "") != "identity" ||
                    card.value("portrait_saved", false) != true) {
                    if (incomplete++ == 0) {
                        const std::lock_guard<std::mutex> hold(lock);
                        firstIncomplete = "200 " + result->body.substr(0, 200);
                    }
                    continue;
                }
                ++seen[card.value("id_number", "")]
                      [std::hash<std::string>()(card.value("portrait", ""))];
            }
            const std::lock_guard<std::mutex> hold(lock);
            for (const auto& [id, hashes] : seen) {
                for (const auto& [hash, count] : hashes) {
                    portraits[id][hash] += count;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(incomplete.load(), 0) << "the first: " << firstIncomplete;
    ASSERT_EQ(portraits.size(), 2U);
    int answers = 0;
    for (const auto& [id, hashes] : portraits) {
        const std::size_t expected =
            std::hash<std::string>()(portraitUrl(readFile(work_ / "img" / ("P" + id + ".bmp"))));
        EXPECT_EQ(hashes.size(), 1U) << id << " came with another card's portrait";
        EXPECT_EQ(hashes.count(expected), 1U) << id << " came with a portrait not its own";
        for (const auto& [hash, count] : hashes) {
            answers += count;
        }
    }
    EXPECT_EQ(answers, kClients * kReadsEach);
    // Nothing is left holding the reader: a request is answered at once, and the service stops.
    const auto began = std::chrono::steady_clock::now();
    HttpClient client = this->client();
    const std::optional<HttpResponse> device = client.get("/v1/device");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    const ProgramResult stopped = stopService();
    EXPECT_EQ(stopped.exitCode, 0);
}

}  // namespace
