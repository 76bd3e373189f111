// Node's fetch (undici) as a site's script would use it against `idr210 serve`: requests with
// pauses between them, each answer read whole. Prints {"connections":N,"failures":[...]}: how many
// connections undici opened, and what went wrong.
// Usage: node node_fetch.mjs http://127.0.0.1:PORT
import diagnostics_channel from "node:diagnostics_channel";

let connections = 0;
diagnostics_channel.channel("undici:client:connected").subscribe(() => {
  connections += 1;
});

const service = process.argv[2];
const failures = [];
for (let i = 0; i < 20; i += 1) {
  try {
    const answer = i % 2 === 0
      ? await fetch(service + "/v1/device")
      : await fetch(service + "/v1/read", {method: "POST", body: ""});
    const object = await answer.json();
    if (answer.status !== 200) {
      failures.push(`request ${i}: ${answer.status} ${JSON.stringify(object)}`);
    }
  } catch (error) {
    failures.push(`request ${i}: ${error.cause ? error.cause.message : error.message}`);
  }
  // Pauses longer than a short keep-alive would leave a client.
  if (i % 5 === 4) {
    await new Promise((resolve) => setTimeout(resolve, 2500));
  }
}
console.log(JSON.stringify({connections, failures}));
