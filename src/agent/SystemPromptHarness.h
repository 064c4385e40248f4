#pragma once

#include <QString>
#include <QStringList>

// Fixed English texts that tell the model who it is and how the tool bridge expects it
// to behave: the identity line, the ten harness rules of the system message, and three
// sections of the context block. No state; any thread.
class SystemPromptHarness
{
public:
    static QString productIdentity();

    // The ten harness rules in the order the system message lists them.
    static QStringList composer2CustomRules();

    static QString skillsAndMcpBridge();
    static QString parallelToolCallsRule();
    static QString dateAuthorityRule();
    static QString conversationHistoryRule();
    static QString styleMirrorRule();
    static QString localIdeContextRule();
    static QString editFollowUpRule();

    // Rules about one tool; its name fills "%1" of the first line "When using %1:".
    static QString shellBackgroundRule(const QString &toolName);
    static QString grepBroadGlobRule(const QString &toolName);
    static QString awaitPollingRule(const QString &toolName);

    // prefixStyle: the "Lxxx:" form (with the ApplyPatch example when patchExample is
    // set) instead of the padded "LINE_NUMBER|" form, which ignores patchExample.
    static QString inlineLineNumbersXml(bool prefixStyle, bool patchExample);
    static QString makingCodeChangesXml(bool gpt5);
    static QString editingConstraintsXml();
};
