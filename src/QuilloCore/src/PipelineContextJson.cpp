/*
 * Converts a transcription pipeline context to JSON and back. toJson leaves out absent optional
 * values, and decodePipelineContext accepts them as missing or null. Decoding goes through
 * ObjectReader, which checks one key at a time and reports the first bad one by its dotted path;
 * nested objects get their own reader with their key as prefix. Key names are spelled out on both
 * sides, so a renamed key must change in the writer and the reader together.
 */
#include "quillo/core/PipelineContextJson.h"

#include <optional>

namespace quillo::core {
namespace {

using nlohmann::json;

// Builds the path that names the bad key: "composeRewrite" and "modeID" give
// "composeRewrite.modeID", while an empty prefix gives just the key.
PipelineContextReadFailure unreadable(std::string_view prefix, std::string_view key)
{
    std::string path(prefix);
    if (!path.empty())
        path += '.';
    path += key;
    return PipelineContextReadFailure{PipelineContextReadError::unreadable, std::move(path)};
}

// Reads `object` (known to be a JSON object); each reader fails on the first
// missing required key or wrongly typed value.
class ObjectReader {
public:
    // Keeps a reference to the object and a view of the prefix, so both must outlive the reader.
    // The callers here pass string literals as the prefix.
    ObjectReader(const json &object, std::string_view prefix) : m_object(object), m_prefix(prefix) {}

    Result<std::string, PipelineContextReadFailure> string(std::string_view key) const
    {
        const auto it = m_object.find(key);
        if (it == m_object.end() || !it->is_string())
            return fail(unreadable(m_prefix, key));
        return it->get<std::string>();
    }

    // Missing or null is absent.
    Result<std::optional<std::string>, PipelineContextReadFailure> optionalString(std::string_view key) const
    {
        // Absence is a success with an empty value; only a present value of another type fails. An
        // empty string counts as present.
        const auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return std::optional<std::string>{};
        if (!it->is_string())
            return fail(unreadable(m_prefix, key));
        return std::optional<std::string>(it->get<std::string>());
    }

    Result<bool, PipelineContextReadFailure> boolean(std::string_view key) const
    {
        const auto it = m_object.find(key);
        // No conversion takes place: 1 and "true" are both refused.
        if (it == m_object.end() || !it->is_boolean())
            return fail(unreadable(m_prefix, key));
        return it->get<bool>();
    }

    // An array of strings; the set holds `itn` exactly when an element is
    // "itn" (case-sensitive). Other strings are ignored, other types are not.
    Result<AppliedProcessing, PipelineContextReadFailure> processing(std::string_view key) const
    {
        const auto it = m_object.find(key);
        if (it == m_object.end() || !it->is_array())
            return fail(unreadable(m_prefix, key));
        AppliedProcessing set;
        for (const auto &element : *it) {
            if (!element.is_string())
                return fail(unreadable(m_prefix, key));
            if (element.get_ref<const std::string &>() == "itn")
                set.insert(AppliedProcessing::itn);
        }
        return set;
    }

    // A nested object; missing or null is absent.
    Result<const json *, PipelineContextReadFailure> optionalObject(std::string_view key) const
    {
        const auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return static_cast<const json *>(nullptr);
        if (!it->is_object())
            return fail(unreadable(m_prefix, key));
        // Points into the parsed document, not at a copy, so it is valid only while that document
        // lives unchanged. A null pointer inside a successful result means absent.
        return &*it;
    }

private:
    const json &m_object;
    std::string_view m_prefix;
};

// The reverse of ObjectReader::processing. An empty set is written as [] and not left out, because
// the reader requires the array to be there.
json processingJson(AppliedProcessing set)
{
    json array = json::array();
    if (set.contains(AppliedProcessing::itn))
        array.push_back("itn");
    return array;
}

// The keys are read in a fixed order, so with several bad ones the earliest in this order is
// reported. The ITN text is the only one that may be absent.
Result<PostProcessingStageContext, PipelineContextReadFailure> readStages(const json &object)
{
    const ObjectReader read(object, "postProcessing");
    auto input = read.string("inputText");
    if (!input)
        return fail(input.error());
    auto itn = read.optionalString("itnOutputText");
    if (!itn)
        return fail(itn.error());
    auto spacer = read.string("spacerOutputText");
    if (!spacer)
        return fail(spacer.error());
    auto replacement = read.string("replacementOutputText");
    if (!replacement)
        return fail(replacement.error());
    auto output = read.string("finalOutputText");
    if (!output)
        return fail(output.error());
    return PostProcessingStageContext{std::move(*input), std::move(*itn), std::move(*spacer), std::move(*replacement),
                                      std::move(*output)};
}

Result<ComposeRewriteContext, PipelineContextReadFailure> readRewrite(const json &object)
{
    const ObjectReader read(object, "composeRewrite");
    auto idText = read.string("modeID");
    if (!idText)
        return fail(idText.error());
    // A string that is not a UUID gets the same error and path as a missing modeID, so the caller
    // cannot tell the two apart.
    const auto id = Uuid::parse(*idText);
    if (!id)
        return fail(unreadable("composeRewrite", "modeID"));
    auto name = read.string("modeName");
    if (!name)
        return fail(name.error());
    auto input = read.string("rewriteInputText");
    if (!input)
        return fail(input.error());
    auto output = read.string("rewriteOutputText");
    if (!output)
        return fail(output.error());
    auto timeout = read.boolean("timeoutFallbackUsed");
    if (!timeout)
        return fail(timeout.error());
    return ComposeRewriteContext{*id, std::move(*name), std::move(*input), std::move(*output), *timeout};
}

} // namespace

std::string_view describe(PipelineContextReadError error)
{
    switch (error) {
    case PipelineContextReadError::unknownSource:
        return "The pipeline context names an unknown source.";
    case PipelineContextReadError::unreadable:
        return "The pipeline context lacks a required key or holds a value of the wrong type.";
    }
    return "The pipeline context cannot be read.";
}

// The optional parts are written only when set; a missing key, not a null, stands for absence in
// the output.
json toJson(const TranscriptionPipelineContext &context)
{
    json object = json::object();
    object["source"] = std::string(rawValue(context.source));
    object["rawASRText"] = context.rawASRText;
    if (context.asrLanguage)
        object["asrLanguage"] = *context.asrLanguage;
    object["requestedProcessing"] = processingJson(context.requestedProcessing);
    object["appliedProcessing"] = processingJson(context.appliedProcessing);
    if (const auto &stages = context.postProcessing) {
        json post = json::object();
        post["inputText"] = stages->inputText;
        if (stages->itnOutputText)
            post["itnOutputText"] = *stages->itnOutputText;
        post["spacerOutputText"] = stages->spacerOutputText;
        post["replacementOutputText"] = stages->replacementOutputText;
        post["finalOutputText"] = stages->finalOutputText;
        object["postProcessing"] = std::move(post);
    }
    if (const auto &rewrite = context.composeRewrite) {
        // The JSON library turns a list of pairs that each start with a string into an object, so
        // these become keys and values, not nested arrays.
        object["composeRewrite"] = json{
            {"modeID", rewrite->modeID.toString()},
            {"modeName", rewrite->modeName},
            {"rewriteInputText", rewrite->rewriteInputText},
            {"rewriteOutputText", rewrite->rewriteOutputText},
            {"timeoutFallbackUsed", rewrite->timeoutFallbackUsed},
        };
    }
    object["finalText"] = context.finalText;
    return object;
}

Result<TranscriptionPipelineContext, PipelineContextReadFailure> decodePipelineContext(const json &value)
{
    // The whole value is at fault here, so the path is empty.
    if (!value.is_object())
        return fail(PipelineContextReadFailure{PipelineContextReadError::unreadable, ""});
    const ObjectReader read(value, "");

    // Every key is checked before the source's value is judged: a context
    // that is also malformed elsewhere is unreadable, not merely sourceless.
    auto sourceText = read.string("source");
    if (!sourceText)
        return fail(sourceText.error());
    auto raw = read.string("rawASRText");
    if (!raw)
        return fail(raw.error());
    auto language = read.optionalString("asrLanguage");
    if (!language)
        return fail(language.error());
    auto requested = read.processing("requestedProcessing");
    if (!requested)
        return fail(requested.error());
    auto applied = read.processing("appliedProcessing");
    if (!applied)
        return fail(applied.error());

    std::optional<PostProcessingStageContext> stages;
    auto stagesObject = read.optionalObject("postProcessing");
    if (!stagesObject)
        return fail(stagesObject.error());
    // Two levels are tested: the result says whether the key was well typed, the pointer inside it
    // whether the object was there. Without the object, stages stays empty.
    if (*stagesObject) {
        auto decoded = readStages(**stagesObject);
        if (!decoded)
            return fail(decoded.error());
        stages = std::move(*decoded);
    }

    std::optional<ComposeRewriteContext> rewrite;
    auto rewriteObject = read.optionalObject("composeRewrite");
    if (!rewriteObject)
        return fail(rewriteObject.error());
    // As with the stages, a bad key inside the nested object fails the whole context; nothing is
    // dropped silently.
    if (*rewriteObject) {
        auto decoded = readRewrite(**rewriteObject);
        if (!decoded)
            return fail(decoded.error());
        rewrite = std::move(*decoded);
    }

    auto finalText = read.string("finalText");
    if (!finalText)
        return fail(finalText.error());

    // The source text is well typed by now, so a failure here means a value this code does not
    // know, which gets its own error kind.
    const auto source = pipelineSourceFromRawValue(*sourceText);
    if (!source)
        return fail(PipelineContextReadFailure{PipelineContextReadError::unknownSource, "source"});

    // The texts and nested parts are moved out of their results, so those must not be read after
    // this point.
    return TranscriptionPipelineContext{*source,           std::move(*raw),    std::move(*language), *requested, *applied,
                                        std::move(stages), std::move(rewrite), std::move(*finalText)};
}

} // namespace quillo::core
