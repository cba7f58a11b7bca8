/*
 * Finds optional shared libraries by module name, loads them on first request and hands out their
 * functions by entry point name. Failures are logged and come back as null, so a caller must check
 * the pointer before calling it.
 */
#include "app/modules/module_loader.h"

#include "app/model/model_log.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <map>
#include <memory>
#include <string>

namespace tt {

namespace {

// The order is the search order: the installed folder comes before the build folder.
QStringList moduleFolders()
{
    QStringList folders;
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/tacktrove");
#ifdef TT_MODULE_BUILD_DIR
    folders << QStringLiteral(TT_MODULE_BUILD_DIR);
#endif
    return folders;
}

// Loaded once each, for the rest of the program's life: what they made may
// still be in use anywhere.
QLibrary* loaded(const char* module)
{
    static std::map<std::string, std::unique_ptr<QLibrary>> libraries;
    auto& library = libraries[module];
    // An entry that exists but is not loaded records an earlier failure, so later requests return
    // null without another search or warning.
    if (library)
        return library->isLoaded() ? library.get() : nullptr;
    const QString file = QStringLiteral("tacktrove-%1.so").arg(QLatin1String(module));
    for (const QString& folder : moduleFolders()) {
        const QString path = folder + QLatin1Char('/') + file;
        if (!QFileInfo::exists(path))
            continue;
        library = std::make_unique<QLibrary>(path);
        if (library->load())
            return library.get();
        qCWarning(modelLog) << "The module" << path << "could not be loaded:" << library->errorString();
        // A file that exists but fails to load ends the search; later folders are not tried.
        return nullptr;
    }
    // An empty QLibrary marks the module as not found.
    library = std::make_unique<QLibrary>();
    qCWarning(modelLog) << "The module" << file << "was found in none of" << moduleFolders();
    return nullptr;
}

} // namespace

QFunctionPointer optionalModuleFunction(const char* module, const char* entryPoint)
{
    QLibrary* library = loaded(module);
    if (!library)
        return nullptr;
    const QFunctionPointer function = library->resolve(entryPoint);
    if (!function)
        qCWarning(modelLog) << "The module" << module << "has no function" << entryPoint;
    return function;
}

} // namespace tt
