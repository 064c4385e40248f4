#pragma once

#include <QString>

// The code host's page for starting a pull (or merge) request of `branch`, built from the
// repository's remote URL; `attribution` is the pr_attribution preference ("coauthor",
// "vorlix", anything else adds no body). Empty when the remote gives no http or https page
// (no remote, a local path, an unknown form). Credentials in the remote never reach the link.
QString buildPullRequestLink(const QString &remoteUrl, const QString &branch, const QString &attribution);
