// The hotword handlers over a real hotword file in a temporary folder.
#include <gtest/gtest.h>

#include "RouterHarness.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/domain/Hotword/HotwordTermUtilities.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using namespace quillo::domain;
using nlohmann::json;

namespace {

// The import group is recognised by this fixed identifier, not by its name, which is why a renamed
// group is still found in a later test.
const std::string kImportGroupID = "9D8BFEA6-5F36-4DAB-B95E-BDFE5E44F3D8";

// A function that returns a value cannot use ASSERT, so a failed load is recorded and an empty
// document handed back for the caller's own checks to fail on.
HotwordDocument load(RouterHarness &h)
{
    auto document = RouterHarness::await(h.hotwords.load());
    EXPECT_TRUE(document);
    return document ? *document : HotwordDocument{};
}

// ASSERT leaves only this helper. The calling test is marked as failed but goes on.
void save(RouterHarness &h, const HotwordDocument &document)
{
    ASSERT_TRUE(RouterHarness::await(h.hotwords.save(document)));
}

std::vector<std::string> textsOf(const HotwordGroup &group)
{
    std::vector<std::string> texts;
    for (const auto &entry : group.entries)
        texts.push_back(entry.text);
    return texts;
}

// An empty optional stands for a request without a body, which is distinct from an empty string.
ControlResponse importBody(RouterHarness &h, std::optional<std::string> body)
{
    return RouterHarness::await(h.router.importHotwords(std::move(body)));
}

// Each call draws new random identifiers, so two groups made from the same arguments are not
// equal. Tests that compare groups must keep the one they saved.
HotwordGroup userGroup(std::string name, std::vector<std::string> terms, bool enabled = true)
{
    HotwordGroup group{Uuid::random(), std::move(name), {}, enabled};
    for (auto &term : terms)
        group.entries.push_back({Uuid::random(), std::move(term), std::nullopt, true});
    return group;
}

TEST(HotwordEndpoints, GetAnswersTheStoredDocumentAsJson)
{
    RouterHarness h;
    // Nothing has been saved yet, and a missing file reads as an empty document rather than an
    // error.
    EXPECT_EQ(bodyOf(RouterHarness::await(h.router.getHotwords())), json::parse(R"({"groups": []})"));

    HotwordGroup group = userGroup("Names/Places", {"Zürich"});
    group.entries[0].pinyin = "zu li shi";
    // A disabled entry without pinyin: GET still lists it, and leaves the pinyin member out
    // instead of writing null.
    group.entries.push_back({Uuid::random(), "off", std::nullopt, false});
    save(h, {{group}});
    const auto reply = RouterHarness::await(h.router.getHotwords());
    EXPECT_EQ(reply.status, 200);
    const auto body = bodyOf(reply);
    EXPECT_EQ(body["groups"][0]["name"], "Names/Places");
    EXPECT_EQ(body["groups"][0]["id"], group.id.toString());
    EXPECT_EQ(body["groups"][0]["entries"][0],
              json({{"id", group.entries[0].id.toString()}, {"text", "Zürich"}, {"pinyin", "zu li shi"}, {"enabled", true}}));
    EXPECT_FALSE(body["groups"][0]["entries"][1].contains("pinyin"));
    // The reply decodes to the very document that was saved, so it is in the same format the
    // replacement handler accepts.
    EXPECT_EQ(decodeHotwordDocument(reply.body), HotwordDocument{{group}});
}

TEST(HotwordEndpoints, UnreadableFileFailsGetWith500)
{
    RouterHarness h;
    // Written around the store, which would not produce such content itself.
    ASSERT_TRUE(files::writeFileAtomically(h.hotwords.fileURL(), "not json"));
    const auto reply = RouterHarness::await(h.router.getHotwords());
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(bodyOf(reply)["error"].get<std::string>().starts_with("Failed to load hotwords: ")) << reply.body;
}

TEST(HotwordEndpoints, PutReplacesTheWholeDocument)
{
    RouterHarness h;
    save(h, {{userGroup("Old", {"a", "b"})}});
    // The second group is both disabled and empty, to show that neither property gets it dropped
    // on the way through.
    const HotwordDocument replacement{{userGroup("New", {"c"}), userGroup("Second", {}, false)}};
    const auto reply = RouterHarness::await(h.router.updateHotwords(encodeHotwordDocument(replacement)));
    EXPECT_EQ(reply, ControlResponse::ok());
    EXPECT_EQ(load(h), replacement);
}

// The error prefix tells the two kinds of refusal apart. Text after it comes from the underlying
// error and is not pinned.
struct BadDocumentCase {
    const char *name;
    std::optional<std::string> body;
    const char *errorPrefix;
};

class HotwordBadReplacement : public ::testing::TestWithParam<BadDocumentCase> {};

TEST_P(HotwordBadReplacement, Answers400AndKeepsTheStoredDocument)
{
    const auto &c = GetParam();
    RouterHarness h;
    const HotwordDocument stored{{userGroup("Keep", {"x"})}};
    save(h, stored);
    // The raw bytes are compared as well as the decoded document, so even a rewrite with equal
    // content but other formatting would be noticed.
    const auto bytesBefore = *files::readFile(h.hotwords.fileURL());
    const auto reply = RouterHarness::await(h.router.updateHotwords(c.body));
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(bodyOf(reply)["error"].get<std::string>().starts_with(c.errorPrefix)) << reply.body;
    EXPECT_EQ(*files::readFile(h.hotwords.fileURL()), bytesBefore);
    EXPECT_EQ(load(h), stored);
}

// A missing body or ill-formed UTF-8 is answered with "Invalid JSON body". Well-formed text that
// does not decode to a hotword document, even text that is no JSON at all, gets "Invalid hotword
// payload: ".
INSTANTIATE_TEST_SUITE_P(
    Bodies, HotwordBadReplacement,
    ::testing::Values(
        BadDocumentCase{"no_body", std::nullopt, "Invalid JSON body"},
        BadDocumentCase{"invalid_utf8", std::string("{\"groups\": [], \"x\": \"\xff\"}"), "Invalid JSON body"},
        BadDocumentCase{"no_groups_member", std::string(R"({"group": []})"), "Invalid hotword payload: "},
        BadDocumentCase{"not_json", std::string("alpha\nbeta"), "Invalid hotword payload: "},
        BadDocumentCase{"malformed_uuid",
                        std::string(R"({"groups": [{"id": "nope", "name": "G", "enabled": true, "entries": []}]})"),
                        "Invalid hotword payload: "},
        BadDocumentCase{"entry_without_text",
                        std::string(R"({"groups": [{"id": "9D8BFEA6-5F36-4DAB-B95E-BDFE5E44F3D8", "name": "G",
                            "enabled": true, "entries": [{"id": "9D8BFEA6-5F36-4DAB-B95E-BDFE5E44F3D9", "enabled": true}]}]})"),
                        "Invalid hotword payload: "}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(HotwordEndpoints, FailedSaveOfAReplacementAnswers400)
{
    quillo::testing::TempFolder temp;
    // A regular file stands where the store's path needs a folder, so loading and saving both fail
    // whatever the permissions of the user running the test.
    ASSERT_TRUE(files::writeFileAtomically(temp / "plain-file", "x"));
    RouterHarness h;
    hotword::HotwordStore broken(temp / "plain-file" / "hotwords.json");
    // Takes the broken store in place of h.hotwords and borrows the rest from the harness, so h
    // must outlive it.
    ControlRouter router(h.settings, h.permissions, broken, h.providers, h.reliability, h.devices, h.temp / "models",
                         ProviderCheckEnvironment{h.tokens, h.checkClock});
    const auto reply = RouterHarness::await(router.updateHotwords(encodeHotwordDocument({{userGroup("G", {"a"})}})));
    // A failed save answers 400 here, the same as a bad payload, while import and export below
    // answer 500 for the same broken store.
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(bodyOf(reply)["error"].get<std::string>().starts_with("Invalid hotword payload: ")) << reply.body;

    const auto imported = RouterHarness::await(router.importHotwords(std::string("a")));
    EXPECT_EQ(imported.status, 500);
    EXPECT_TRUE(bodyOf(imported)["error"].get<std::string>().starts_with("Failed to import hotwords: ")) << imported.body;

    const auto exported = RouterHarness::await(router.exportHotwords());
    EXPECT_EQ(exported.status, 500);
    // A successful export is plain text, but its errors are JSON like those of the other handlers.
    EXPECT_EQ(exported.contentType, "application/json");
    EXPECT_TRUE(bodyOf(exported)["error"].get<std::string>().starts_with("Failed to export hotwords: ")) << exported.body;
}

TEST(HotwordEndpoints, ImportTwiceKeepsOneGroupWithTheSecondPostsLines)
{
    RouterHarness h;
    const HotwordGroup names = userGroup("Names", {"alpha"});
    save(h, {{names}});

    auto reply = importBody(h, std::string("one\ntwo\nthree"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(bodyOf(reply), json::parse(R"({"imported": 3, "group": "Imported"})"));

    // The CR is stripped with the line end and the final line feed adds no empty entry. "alpha"
    // counts although the Names group already has it, since repeats are dropped only within the
    // posted lines: the result is 2.
    reply = importBody(h, std::string("four\r\nalpha\n"));
    EXPECT_EQ(bodyOf(reply), json::parse(R"({"imported": 2, "group": "Imported"})"));

    const auto document = load(h);
    // Two groups, not three: the second import replaced the entries of the first instead of adding
    // a group or appending to it.
    ASSERT_EQ(document.groups.size(), 2u);
    EXPECT_EQ(document.groups[0], names); // other groups are never touched
    EXPECT_EQ(document.groups[1].id.toString(), kImportGroupID);
    EXPECT_EQ(textsOf(document.groups[1]), (std::vector<std::string>{"four", "alpha"}));
    for (const auto &entry : document.groups[1].entries) {
        EXPECT_TRUE(entry.enabled);
        EXPECT_FALSE(entry.pinyin);
    }
    EXPECT_NE(document.groups[1].entries[0].id, document.groups[1].entries[1].id);
}

TEST(HotwordEndpoints, BlankAndRepeatedLinesAreDropped)
{
    RouterHarness h;
    // Lines are trimmed before they are compared. "  alpha  " and the last "alpha" repeat the
    // first line and two lines are blank, which leaves alpha and Beta in order of first
    // appearance.
    const auto reply = importBody(h, std::string("alpha\n  alpha  \n\n \t \nBeta\nalpha"));
    EXPECT_EQ(bodyOf(reply)["imported"], 2);
    EXPECT_EQ(textsOf(load(h).groups.at(0)), (std::vector<std::string>{"alpha", "Beta"}));
}

TEST(HotwordEndpoints, JsonTextMemberIsImportedAndOtherJsonLineByLine)
{
    RouterHarness h;
    // In the raw string \n is a JSON escape, so the line break exists only after the text member
    // is decoded. Split undecoded, this would be a single line.
    auto reply = importBody(h, std::string(R"({"text": "x\ny"})"));
    EXPECT_EQ(bodyOf(reply)["imported"], 2);
    EXPECT_EQ(textsOf(load(h).groups.at(0)), (std::vector<std::string>{"x", "y"}));

    // Valid JSON, but without a text member, so the source itself is split at its real line feed.
    // That gives two terms, the second without its leading space.
    reply = importBody(h, std::string("{\"words\": \"x\",\n \"n\": 1}"));
    EXPECT_EQ(bodyOf(reply)["imported"], 2);
    EXPECT_EQ(textsOf(load(h).groups.at(0)), (std::vector<std::string>{"{\"words\": \"x\",", "\"n\": 1}"}));
}

TEST(HotwordEndpoints, UsersImportedGroupMakesTheImportGroupNumberTwo)
{
    RouterHarness h;
    // The name clash is found despite the lower case and the surrounding spaces, so the import
    // group is called "Imported 2" and the user's group keeps its terms.
    save(h, {{userGroup(" imported ", {"mine"})}});
    auto reply = importBody(h, std::string("new"));
    EXPECT_EQ(bodyOf(reply)["group"], "Imported 2");

    // Renamed and disabled by the user: found again by its identifier.
    auto document = load(h);
    document.groups[1].name = "My imports";
    document.groups[1].enabled = false;
    save(h, document);
    reply = importBody(h, std::string("newer"));
    EXPECT_EQ(bodyOf(reply), json::parse(R"({"imported": 1, "group": "My imports"})"));
    document = load(h);
    ASSERT_EQ(document.groups.size(), 2u);
    // Importing turns the group on again but keeps the name the user gave it.
    EXPECT_TRUE(document.groups[1].enabled);
    EXPECT_EQ(textsOf(document.groups[1]), std::vector<std::string>{"newer"});
    EXPECT_EQ(textsOf(document.groups[0]), std::vector<std::string>{"mine"});
}

TEST(HotwordEndpoints, EmptyOrLinelessImportsAnswer400AndWriteNothing)
{
    RouterHarness h;
    // The first two bodies hold no bytes at all. The last two hold some, but no term is left after
    // trimming, which gives the other message; in the fourth the blank lines are inside the
    // decoded text member.
    for (const auto &[body, message] : std::vector<std::pair<std::optional<std::string>, const char *>>{
             {std::nullopt, R"({"error": "Import body is empty"})"},
             {std::string(), R"({"error": "Import body is empty"})"},
             {std::string(" \n\r\n\t"), R"({"error": "No valid hotword lines found"})"},
             {std::string(R"({"text": "  \n "})"), R"({"error": "No valid hotword lines found"})"}}) {
        const auto reply = importBody(h, body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, message);
    }
    // The file did not exist before, so its absence shows that no refused import saved even an
    // empty document.
    EXPECT_FALSE(std::filesystem::exists(h.hotwords.fileURL()));
}

TEST(HotwordEndpoints, ImportQueuedBetweenOtherWritesLosesNone)
{
    RouterHarness h;
    // Started before anything is awaited: the store runs them in call order,
    // and the import's load and save are one of them.
    auto first = h.hotwords.save({{userGroup("First", {"a"})}});
    auto import = h.router.importHotwords(std::string("imported"));
    // The function receives the document as the earlier operations left it. Were the import's load
    // and save two separate steps, another write could fall between them and be overwritten by the
    // older copy.
    auto second = h.hotwords.modify([](HotwordDocument document) {
        document.groups.push_back(userGroup("Later", {"b"}));
        return document;
    });
    EXPECT_TRUE(RouterHarness::await(std::move(first)));
    EXPECT_EQ(RouterHarness::await(std::move(import)).status, 200);
    EXPECT_TRUE(RouterHarness::await(std::move(second)));
    const auto document = load(h);
    ASSERT_EQ(document.groups.size(), 3u);
    EXPECT_EQ(document.groups[0].name, "First");
    EXPECT_EQ(document.groups[1].name, "Imported");
    EXPECT_EQ(document.groups[2].name, "Later");
}

TEST(HotwordEndpoints, ExportJoinsTheEnabledTermsAsPlainText)
{
    RouterHarness h;
    auto reply = RouterHarness::await(h.router.exportHotwords());
    // With no file the export is an empty success, not an error.
    EXPECT_EQ(reply, (ControlResponse{200, "", "text/plain; charset=utf-8"}));

    // " alpha " is trimmed and the later "alpha" then counts as a repeat, so the text is
    // "alpha\nbeta" without a final line feed. The disabled entry is left out, and so is "gamma",
    // which is enabled itself but sits in a disabled group.
    HotwordGroup on = userGroup("On", {" alpha ", "beta", "alpha"});
    on.entries.push_back({Uuid::random(), "disabled entry", std::nullopt, false});
    save(h, {{on, userGroup("Off", {"gamma"}, false)}});
    reply = RouterHarness::await(h.router.exportHotwords());
    EXPECT_EQ(reply, (ControlResponse{200, "alpha\nbeta", "text/plain; charset=utf-8"}));

    save(h, {{userGroup("Off", {"gamma"}, false)}});
    EXPECT_EQ(RouterHarness::await(h.router.exportHotwords()).body, "");
}

} // namespace
