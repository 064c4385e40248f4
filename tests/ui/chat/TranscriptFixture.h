#pragma once

#include "support/ChatTestServices.h"
#include "ui/chat/ChatTranscriptView.h"

#include <memory>

// A shown transcript without motion, as the row tests build it.
inline std::unique_ptr<ChatTranscriptView> makeTranscriptView(int width = 700, int height = 500)
{
    auto view = std::make_unique<ChatTranscriptView>(chatServicesOfApp());
    view->setMotionEnabled(false);
    view->resize(width, height);
    view->show();
    return view;
}
