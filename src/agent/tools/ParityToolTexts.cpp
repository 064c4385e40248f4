/*
 * Supplies the wording and JSON schemas that tell a model when a goal or image tool may be called
 * and with which arguments. The functions take no input, share no state and build their result
 * from constants, so they can be called in any order and from any thread. For the goal tools, the
 * description and the schema have to agree, because the text explains in words what the schema
 * enforces.
 */
#include "agent/tools/ParityToolTexts.h"

#include <QJsonArray>

namespace ParityToolTexts {

QString createGoalDescription()
{
    return QStringLiteral("Create a long-running goal. Only use this tool when explicitly "
                          "requested by the user; NEVER use this tool for ordinary tasks.");
}

QJsonObject createGoalSchema()
{
    // The minimum length of 1 rules out an empty objective, but a single space still passes, since
    // JSON Schema counts characters and does not trim.
    const QJsonObject objective{{QStringLiteral("type"), QStringLiteral("string")},
                                {QStringLiteral("minLength"), 1}};
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("objective")}},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("objective"), objective}}}};
}

QString updateGoalDescription()
{
    return QStringLiteral(
        "Update the existing goal's status. Set status to `complete` only when the objective "
        "has actually been achieved and no required work remains, unless the user explicitly "
        "requests to stop the goal. You cannot use this tool to pause a goal; that is "
        "controlled by the user. However, if the user paused and asks you to resume, you can "
        "set it to `active`.");
}

QJsonObject updateGoalSchema()
{
    // Pausing is left to the user, as the description says, so "paused" is not among the values.
    // Matching is exact: "complete" fits, "Complete" does not.
    const QJsonObject status{
        {QStringLiteral("type"), QStringLiteral("string")},
        {QStringLiteral("enum"), QJsonArray{QStringLiteral("active"), QStringLiteral("complete")}}};
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("status")}},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("status"), status}}}};
}

QString generateImageDescription()
{
    // Adjacent literals are joined with nothing between them, so each piece carries its own
    // trailing space or newline; without it "generate " and "images" would run together. The
    // argument names and the five ratios are spelled out in the text, so a change to the tool's
    // parameters has to be repeated here.
    return QStringLiteral(
        "Generate an image file from a text description.\n"
        "\n"
        "STRICT INVOCATION RULES (must follow):\n"
        "- Only use this tool when the user explicitly asks for an image. Do not generate "
        "images \"just to be helpful\".\n"
        "- Do not use this tool for data heavy visualizations such as charts, plots, tables.\n"
        "\n"
        "General guidelines:\n"
        "- Provide a concrete description first: subject(s), layout, style, colors, text (if "
        "any), and constraints.\n"
        "- If the user requests an aspect ratio, set `aspect_ratio` to one of \"1:1\", \"4:3\", "
        "\"3:4\", \"16:9\", or \"9:16\".\n"
        "- If the user provides reference images, include them in `reference_image_paths`.\n"
        "- Do not repeat generated images as Markdown in your response; the client displays "
        "tool-generated images automatically.\n"
        "\n"
        "Examples that should call this tool:\n"
        "- user: \"Generate an app icon for a note-taking app, minimal flat vector style.\" "
        "(explicitly requests an image asset)\n"
        "- user: \"Make a UI mockup of a settings screen with a dark mode toggle.\" (explicitly "
        "requests a UI mockup)\n"
        "- user: \"Generate an asset of a game character with a sword.\" (explicitly requests a "
        "visual asset)\n"
        "\n"
        "Examples that should not call this tool:\n"
        "- user: \"Create a plan to refactor this module.\" (planning request; respond in text "
        "or mermaid diagram)\n"
        "- user: \"Generate a chart of sales and revenue using data.csv.\" (data visualization; "
        "generate via code)");
}

} // namespace ParityToolTexts
