#include "git/GitAskpassDialog.h"

int GitAskpassDialog::run(const QStringList &arguments)
{
    // No prompt exists yet: answer like a cancelled one.
    Q_UNUSED(arguments);
    return 1;
}
