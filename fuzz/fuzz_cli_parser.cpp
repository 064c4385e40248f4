// The command-line parser: arguments separated by 0x00, then the same with a
// connection token in the environment.
#include "FuzzInput.h"
#include "app/CliParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput in(data, size);
    QStringList arguments{QStringLiteral("vorlix")};
    for (const QByteArray &piece : in.bytes().split('\0'))
        arguments.append(QString::fromUtf8(piece));
    const CliOptions options = CliParser::parse(arguments, QProcessEnvironment());
    if (!options.ok)
        FUZZ_CHECK(!options.error.isEmpty());
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(CliParser::kConnectionTokenVariable), arguments.last());
    CliParser::parse(arguments, env);
    return 0;
}
