#pragma once

#include "search/WorkspaceSearch.h"
#include "ui/search/FindInFilesWidget.h"

struct FindInFilesWidget::SearchResult
{
    WorkspaceSearchOutcome outcome;
    QList<MatchHit> hits; // the outcome's hits with their absolute paths
};
