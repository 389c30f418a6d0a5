// Runs the backend's official client against a deployment address: subscribes
// to "tokens:current", runs "tokens:heartbeat" and a failing action, and prints
// one JSON line per thing it received (64-bit integers as {"bigint": text}).
// Ends after the second value of the subscription.
//
//   node official_client_probe.mjs <deployment address> [identity token]
import { ConvexClient } from "convex/browser";
import { anyApi } from "convex/server";
import WebSocket from "ws";

const [address, identityToken] = process.argv.slice(2);
const print = (line) =>
    process.stdout.write(
        JSON.stringify(line, (key, value) => (typeof value === "bigint" ? { bigint: value.toString() } : value)) + "\n",
    );

const client = new ConvexClient(address, {
    webSocketConstructor: WebSocket,
    skipConvexDeploymentUrlCheck: true,
    unsavedChangesWarning: false,
});
if (identityToken) {
    client.setAuth(
        async () => identityToken,
        (isAuthenticated) => print({ event: "auth", isAuthenticated }),
    );
}

let values = 0;
const secondValue = new Promise((resolve) => {
    client.onUpdate(
        anyApi.tokens.current,
        { machineId: "machine-1" },
        (value) => {
            print({ event: "value", value });
            if (++values === 2) resolve();
        },
        (error) => print({ event: "queryError", message: String(error.message) }),
    );
});

const result = await client.action(anyApi.tokens.heartbeat, { machineId: "machine-1", reason: "startup" });
print({ event: "action", result });
try {
    await client.action(anyApi.tokens.broken, {});
    print({ event: "actionSucceeded" });
} catch (error) {
    print({ event: "actionError", message: String(error.message) });
}
await secondValue;
await client.close();
process.exit(0);
