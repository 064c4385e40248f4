#pragma once

// What the code index last told the workspace about itself.
struct CodebaseIndexHint
{
    bool published = false;
    bool ready = false;
    int indexedFiles = 0;
};
