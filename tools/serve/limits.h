// Every bound of `idr210 serve`, in one place: sizes, counts and times of what a client may make
// the service hold, each enforced as the bytes arrive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace serve {

// The request head: the request line and every header line with their line ends, the empty line
// included.
constexpr std::size_t kMaxHeadBytes = 16384;
// Header lines after the request line.
constexpr std::size_t kMaxHeaderLines = 64;
// One line of the head, the request line too, without its line end.
constexpr std::size_t kMaxLineBytes = 8192;
// From a head's first byte to its empty line.
constexpr auto kHeadTime = std::chrono::seconds(5);
// A request body holds at most a small JSON object; it comes within this time once admitted.
constexpr std::size_t kMaxBody = 4096;
constexpr auto kBodyTime = std::chrono::seconds(5);
// A connection that has sent nothing yet, or nothing since its last answer. Longer than the
// keep-alive time common clients assume (Node's fetch 4 s, browsers some minutes), so that they
// reuse a connection rather than meet one the service is closing.
constexpr auto kIdleTime = std::chrono::seconds(30);
// Requests on one connection; the answer to the last says Connection: close.
constexpr std::size_t kRequestsPerConnection = 1000;
// Connections held at once. When all are taken, the one that has waited longest without a
// complete request is closed to make room.
constexpr std::size_t kMaxConnections = 128;
// Threads that run the device's operations, and requests admitted that wait for one of them.
constexpr std::size_t kWorkers = 4;
constexpr std::size_t kWaitingRequests = 64;
// How long a request waits for the device while another operation holds it.
constexpr auto kDeviceWait = std::chrono::seconds(10);
// Each write of an answer or an event.
constexpr auto kWriteTime = std::chrono::seconds(5);
// After a refusal or a last answer: the sending side shut, what still arrives read and dropped for
// this long, so that the system does not answer unread bytes with a reset that loses the answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
// Pages listening to /v1/events at once, and the events one may fall behind by.
constexpr std::size_t kMaxListeners = 8;
constexpr std::size_t kMaxQueuedEvents = 16;
// The system's send buffer of each connection (Linux keeps twice this). Left to itself it grows
// to megabytes, which a page that stops reading its event stream would fill unseen for hours of
// placements; bounded, it is full within a few events, and the listener's queue bound or the write
// time then drops the listener.
constexpr int kSendBuffer = 64 * 1024;
// A comment on a quiet event stream after this long, so that proxies and the page's browser keep
// it open.
constexpr auto kEventKeepAlive = std::chrono::seconds(15);
// A portrait file read back for its answer.
constexpr std::size_t kMaxPortrait = 1U << 20;
// The log file of --per-user, and the one older file kept beside it, each.
constexpr std::uintmax_t kLogFileBytes = 1U << 20;

}  // namespace serve
