/*
 * Starts a reporting integration whose DSN names a local HTTP server, then reads back what that
 * server received. The constructor sets the route's answer, builds the environment from a fixed
 * table of variables and starts the integration. Both readers parse the stored request bodies
 * afresh on each call and do not wait, so a test must let pending sends arrive before it asks.
 */
#pragma once
// The real error-reporting integration, started against a loopback reporting
// server with every trace sampled, and the envelopes it has received.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../Reporting/EnvelopeReader.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/reporting/SentryIntegration.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::orchestrator::testing {

class LoopbackReporting {
public:
    LoopbackReporting()
    {
        server.route("/api/42/envelope/", quillo::testing::HttpResponse::json(200, R"({"id":"x"})"));
        // Project 42 in the DSN has to match the routed path, and the port comes from the running
        // server.
        const std::map<std::string, std::string> variables{
            {"QUILLO_SENTRY_DSN", "http://publickey@127.0.0.1:" + std::to_string(server.port()) + "/42"},
            {"QUILLO_SENTRY_ENABLE_APP_HANG_TRACKING", "0"},
            {"QUILLO_SENTRY_TRACES_SAMPLE_RATE", "1"}};
        reporting::SentryIntegration::Environment environment;
        // The lambda keeps its own copy of the table, because it moves into the integration and
        // may be called after this constructor's locals are gone.
        environment.env = [variables](const std::string &name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        environment.crashMarkerFile = folder.path() / "crash-marker";
        environment.clock = &clock;
        environment.systemSnapshot = [] { return std::map<std::string, std::string>{}; };
        integration = std::make_unique<reporting::SentryIntegration>(std::move(environment));
        integration->startIfConfigured("");
        async::drainEvents();
    }

    // The first transaction received, if any.
    std::optional<nlohmann::json> transaction() const
    {
        for (const auto &request : server.requests()) {
            const auto envelope = reporting::testing::readEnvelope(request.body);
            if (const auto *item = envelope.first("transaction"))
                return item->json();
        }
        return std::nullopt;
    }
    // Every metric of every batch received so far.
    std::vector<nlohmann::json> metrics() const
    {
        std::vector<nlohmann::json> out;
        for (const auto &request : server.requests()) {
            const auto envelope = reporting::testing::readEnvelope(request.body);
            // One batch is taken per request: two requests with batches of two and three metrics
            // give five entries, in request order.
            if (const auto *item = envelope.first("trace_metric")) {
                const auto batch = item->json();
                for (const auto &metric : batch["items"])
                    out.push_back(metric);
            }
        }
        return out;
    }

    // Members are destroyed from the last to the first, so the integration goes while its clock,
    // its crash marker's folder and the server still exist.
    quillo::testing::LoopbackHttpServer server;
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<reporting::SentryIntegration> integration;
};

} // namespace quillo::orchestrator::testing
