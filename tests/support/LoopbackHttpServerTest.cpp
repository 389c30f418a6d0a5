/*
 * Checks the loopback HTTP server from the outside, with Qt's network client sending real requests
 * to it. One test covers fixed and computed answers, a body without a declared length, an unknown
 * path and the record of requests; the other covers a response that stops partway until it is
 * released. Replies arrive only while an event loop runs, so both tests wait through nested loops
 * with time limits.
 */
#include "quillo/testing/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <gtest/gtest.h>

using quillo::testing::HttpResponse;
using quillo::testing::LoopbackHttpServer;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Runs an event loop until the reply finishes or five seconds have passed, then takes whatever is
// there. Without a response the status attribute is empty and reads as 0, so a timeout shows up in
// the caller's expectations. The reply is scheduled for deletion, so callers must not use it
// afterwards.
Answer exchange(QNetworkAccessManager &manager, QNetworkReply *reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error()};
    reply->deleteLater();
    (void)manager;
    return answer;
}

} // namespace

TEST(LoopbackHttpServer, AnswersRoutesAndRecordsRequests)
{
    LoopbackHttpServer server;
    server.route("/hello", HttpResponse::text(200, "hi there"));
    // With no declared length, the client can tell only from how the transfer ends that the body
    // is complete. The size is no multiple of the chunk size: 14 times 7000 leaves 2000 over.
    HttpResponse unsized = HttpResponse::text(200, QByteArray(100000, 'x'));
    unsized.sendContentLength = false;
    unsized.chunkSize = 7000;
    server.route("/unsized", unsized);
    server.route("/echo", [](const quillo::testing::HttpRequest &request) {
        // Status 201 differs from the other routes' 200, which shows that the handler's own
        // response gets through.
        return HttpResponse::text(201, QByteArray::fromStdString(request.method + " " + request.query + " ") + request.body);
    });

    QNetworkAccessManager manager;
    const Answer hello = exchange(manager, manager.get(QNetworkRequest(QUrl(server.url("/hello")))));
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body, "hi there");

    const Answer big = exchange(manager, manager.get(QNetworkRequest(QUrl(server.url("/unsized")))));
    EXPECT_EQ(big.status, 200);
    EXPECT_EQ(big.body, QByteArray(100000, 'x'));

    QNetworkRequest post(QUrl(server.url("/echo?a=1")));
    post.setRawHeader("X-Token", "abc");
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const Answer echoed = exchange(manager, manager.post(post, QByteArray("{\"k\":1}")));
    EXPECT_EQ(echoed.status, 201);
    EXPECT_EQ(echoed.body, "POST a=1 {\"k\":1}");

    const Answer missing = exchange(manager, manager.get(QNetworkRequest(QUrl(server.url("/nope")))));
    EXPECT_EQ(missing.status, 404);

    // An assertion, because the lines below index into the list. The request answered with 404 is
    // recorded too, which makes four.
    ASSERT_EQ(server.requests().size(), 4U);
    // Sent as "X-Token" and looked up in lower case, so header names must match regardless of
    // case.
    EXPECT_EQ(server.requests()[2].header("x-token"), "abc");
    EXPECT_EQ(server.requests()[2].path, "/echo");
    EXPECT_EQ(server.requests()[3].path, "/nope");
}

TEST(LoopbackHttpServer, StalledResponseHoldsTheBodyBackUntilReleased)
{
    LoopbackHttpServer server;
    HttpResponse stalled = HttpResponse::text(200, QByteArray(1000, 'y'));
    stalled.stallAfterBytes = 10;
    server.route("/stall", stalled);

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(server.url("/stall"))));
    QByteArray received;
    // Each read empties the reply's buffer, so the bytes have to be gathered here to be compared
    // later.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
    ASSERT_TRUE(server.waitForRequests(1));
    QElapsedTimer waited;
    waited.start();
    // Ten bytes are due before the stall. The time limit turns a missing byte into a failed
    // comparison instead of a hang.
    while (received.size() < 10 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Some time more: still nothing beyond the stall point, and no end.
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(reply->isFinished());
    EXPECT_EQ(received, QByteArray(10, 'y'));
    server.releaseStalled();
    // The slot above may already have taken the remaining bytes, so only the error is checked. A
    // reply still open after the time limit would report no error and fail the test.
    const Answer answer = exchange(manager, reply);
    EXPECT_NE(answer.error, QNetworkReply::NoError); // the body ended short of its length
}
