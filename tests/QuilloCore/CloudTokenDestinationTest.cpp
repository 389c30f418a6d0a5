// Where the account's cloud tokens may travel: each key's own service hosts
// over TLS, and this machine's loopback interface in any scheme.
#include "quillo/core/CloudTokenDestination.h"

#include <gtest/gtest.h>

namespace quillo::core {
namespace {

TEST(CloudTokenDestination, EachKeyTravelsOnlyToItsServiceOverTlsOrToLoopback)
{
    struct Case {
        const char *name;
        const char *key;
        const char *url;
        bool allowed;
    };
    const Case cases[] = {
        {"dashscope_https", "dashscope", "https://dashscope.aliyuncs.com/compatible-mode/v1", true},
        {"dashscope_intl_wss", "dashscope", "wss://dashscope-intl.aliyuncs.com/api-ws/v1/inference", true},
        {"dashscope_plain_http", "dashscope", "http://dashscope.aliyuncs.com/compatible-mode/v1", false},
        {"dashscope_elsewhere", "dashscope", "https://evil.example.com/dashscope/v1", false},
        {"host_case_does_not_matter", "dashscope", "https://DashScope.AliyunCS.com/v1", true},
        {"suffix_lookalike", "dashscope", "https://dashscope.aliyuncs.com.evil.example/v1", false},
        {"subdomain_is_another_host", "openai", "https://eu.api.openai.com/v1", false},
        {"chatcompletion_on_dashscope", "chatcompletion", "https://dashscope.aliyuncs.com/compatible-mode/v1", true},
        {"chatcompletion_on_openai", "chatcompletion", "https://api.openai.com/v1", false},
        {"openai_realtime", "openai", "wss://api.openai.com/v1/realtime", true},
        {"openai_chat", "openai_chat", "https://api.openai.com/v1", true},
        {"volcengine", "volcengine", "wss://openspeech.bytedance.com/api/v3/sauc/bigmodel", true},
        {"volcengine_elsewhere", "volcengine", "wss://api.openai.com/v1", false},
        {"unknown_key_at_a_service", "somekey", "https://api.openai.com/v1", false},
        {"user_info", "openai", "https://user:pass@api.openai.com/v1", false},
        {"other_scheme", "openai", "ftp://api.openai.com/v1", false},
        {"loopback_http", "openai", "http://127.0.0.1:8080/v1", true},
        {"loopback_range", "chatcompletion", "http://127.1.2.3:8080/v1", true},
        {"loopback_ipv6_ws", "dashscope", "ws://[::1]:9/v1", true},
        {"localhost", "somekey", "http://localhost:9/v1", true},
        {"private_network_is_not_loopback", "openai", "http://192.168.1.10/v1", false},
        {"no_host", "openai", "https:///v1", false},
        {"not_an_address", "openai", "not a url", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cloudTokenMayTravelTo(c.key, QUrl(QString::fromUtf8(c.url))), c.allowed) << c.name;
}

} // namespace
} // namespace quillo::core
