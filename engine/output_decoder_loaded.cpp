// FFmpeg's libraries in a module of the program's own, loaded once, the first
// time an output is read, from the program's own library folder beside its
// program folder (lib/tarnwick/plugins, in an install as in the build tree): never from
// a path that another user or the working folder could put a file in.

#include "output_decoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace
{

using Factory = DecodedOutput *(*)();

struct Module {
    Factory make = nullptr;
    QString error;
};

const Module &module()
{
    static const Module loaded = [] {
        Module found;
        QLibrary library(
            QDir(QCoreApplication::applicationDirPath())
                .absoluteFilePath(QStringLiteral("../lib/tarnwick/plugins/tarnwick_decoder")));
        // Loaded for the program's lifetime: its readers may be in use until exit.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        found.make = reinterpret_cast<Factory>(library.resolve("tarnwick_decoded_output"));
        if (!found.make)
            found.error = library.errorString();
        return found;
    }();
    return loaded;
}

} // namespace

std::unique_ptr<DecodedOutput> DecodedOutput::make(Reason *why)
{
    const Module &loaded = module();
    if (!loaded.make) {
        *why = Reason::of(Reason::What::decoder_unavailable, loaded.error);
        return nullptr;
    }
    return std::unique_ptr<DecodedOutput>(loaded.make());
}
