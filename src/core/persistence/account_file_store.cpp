#include "core/persistence/account_file_store.h"

#include "core/json/json.h"
#include "core/models/commercial_error.h"
#include "core/persistence/store_locations.h"
#include "core/text/uuid.h"

#include <QDateTime>

namespace tt {

namespace {

const json::Context kFileContext{json::DateStyle::WholeSecond};

QString accountFolder(const QUuid& accountID, const std::optional<QString>& rootDirectory)
{
    const QString root = rootDirectory ? *rootDirectory : AccountFileStore::defaultRootDirectory();
    return root + QLatin1Char('/') + uuidTextLower(accountID);
}

} // namespace

AccountFileStore::AccountFileStore(QUuid accountID, std::optional<QString> rootDirectory,
                                   std::shared_ptr<FileManager> fileManager)
    : accountID_(accountID),
      file_(accountFolder(accountID, rootDirectory) + QStringLiteral("/account-store.json"),
            accountFolder(accountID, rootDirectory) + QStringLiteral("/account-store.json.backup"),
            std::move(fileManager), [this](const QByteArray& bytes) { return readAccepted(bytes); },
            DocumentFile<AccountStoreDocument>::BackupFailure::endsTheSave)
{
}

QString AccountFileStore::defaultRootDirectory()
{
    return applicationSupportFolder() + QStringLiteral("/OrlinCommercial");
}

AccountStoreDocument AccountFileStore::readAccepted(const QByteArray& bytes) const
{
    AccountStoreDocument document = json::decodeBytes<AccountStoreDocument>(bytes, kFileContext);
    if (document.schemaVersion != AccountStoreDocument::currentSchemaVersion) {
        throw CommercialError::unsupportedAccountStoreVersion(document.schemaVersion);
    }
    if (document.accountID != accountID_) {
        throw CommercialError::accountMismatch();
    }
    return document;
}

AccountStoreDocument AccountFileStore::loadDocument()
{
    if (cachedDocument_) {
        return *cachedDocument_;
    }
    auto result = file_.read();
    switch (result.outcome) {
    case DocumentFile<AccountStoreDocument>::Outcome::found:
        cachedDocument_ = std::move(result.document);
        break;
    case DocumentFile<AccountStoreDocument>::Outcome::missing:
        cachedDocument_ = AccountStoreDocument::empty(accountID_, QDateTime::currentDateTimeUtc());
        break;
    case DocumentFile<AccountStoreDocument>::Outcome::unusable:
        throw CommercialError::accountStoreCorrupted();
    }
    return *cachedDocument_;
}

void AccountFileStore::saveDocument(const AccountStoreDocument& document)
{
    if (document.schemaVersion != AccountStoreDocument::currentSchemaVersion) {
        throw CommercialError::unsupportedAccountStoreVersion(document.schemaVersion);
    }
    if (document.accountID != accountID_) {
        throw CommercialError::accountMismatch();
    }
    const QByteArray bytes = json::encodeBytes(document, json::Format::Pretty, kFileContext);
    // Once the new file is in place it is the stored document, whatever a
    // later step reports: the cache never holds an older one than the disk.
    file_.write(bytes, [&] { cachedDocument_ = document; });
}

QCoro::Task<AccountStoreDocument> AccountFileStore::load()
{
    co_return loadDocument();
}

QCoro::Task<void> AccountFileStore::save(AccountStoreDocument document)
{
    saveDocument(document);
    co_return;
}

QCoro::Task<void> AccountFileStore::mutate(Change change)
{
    AccountStoreDocument document = loadDocument();
    change(document);
    saveDocument(document);
    co_return;
}

QCoro::Task<void> AccountFileStore::clearMemoryCache()
{
    cachedDocument_.reset();
    file_.forgetMainFileState();
    co_return;
}

} // namespace tt
