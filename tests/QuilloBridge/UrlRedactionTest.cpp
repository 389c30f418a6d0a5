#include <gtest/gtest.h>

#include "quillo/bridge/UrlRedaction.h"

namespace {

struct RedactionCase {
    const char *name;
    const char *input;
    const char *expected;
};

class UrlRedactionTest : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(UrlRedactionTest, NoCredentialsLeft)
{
    EXPECT_EQ(quillo::redactedUrl(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlRedactionTest,
    ::testing::Values(
        RedactionCase{"plain_address_unchanged", "wss://api.example.com/v1/realtime", "wss://api.example.com/v1/realtime"},
        RedactionCase{"user_and_password", "https://user:secret@api.example.com/v1", "https://api.example.com/v1"},
        RedactionCase{"password_with_at_sign", "https://u:p@ss@host:8443/x", "https://host:8443/x"},
        RedactionCase{"query_key", "wss://host/v1?api_key=sk-123&model=m", "wss://host/v1"},
        RedactionCase{"fragment_token", "https://host/cb#access_token=abc", "https://host/cb"},
        RedactionCase{"at_sign_in_query_is_not_user_info", "https://host/p?email=a@b.c", "https://host/p"},
        RedactionCase{"at_sign_in_path_is_kept", "https://host/@team/x", "https://host/@team/x"},
        RedactionCase{"user_info_without_path", "wss://key@host", "wss://host"},
        RedactionCase{"no_scheme_user_info", "user:pw@host/path", "host/path"},
        RedactionCase{"not_a_url", "not a url", "not a url"},
        RedactionCase{"empty", "", ""}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
