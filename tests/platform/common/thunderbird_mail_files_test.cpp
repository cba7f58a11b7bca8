// Thunderbird's folder summaries: the Message-ID of a message by the key its
// message document names, read from a summary as Thunderbird writes it (this
// one by Thunderbird for a folder of two messages, then changed by a later
// group that rewrote the second message's row).
#include "platform/common/thunderbird_mail_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace tt::platform {
namespace {

// In this Mork text, angle brackets hold dictionaries from hex ids to strings, square brackets
// hold rows, and a caret refers to an id. Column names and values have separate dictionaries: in
// row 1, (^83^85) is column 83, message-id, with value 85, the quarterly-1 identifier, although 83
// is also a value. Row ids repeat between scopes, so key 1 must be looked up among the rows of
// scope ^80 and not in the thread or folder tables.
const QByteArray kSummary = R"MORK(
// <!-- <mdb:mork:z v="1.4"/> -->
< <(a=c)> // (f=iso-8859-1)
  (B8=sortOrder)(B9=viewFlags)(BA=viewType)(BB=MRUTime)
  (80=ns:msg:db:row:scope:msgs:all)(81=subject)(82=sender)(83=message-id)
  (84=references)(85=recipients)(86=date)(87=size)(88=flags)(89=priority)
  (8A=label)(8B=numLines)(8C=ccList)(8D=bccList)(8E=msgThreadId)
  (8F=threadId)(90=threadFlags)(91=threadNewestMsgDate)(92=children)
  (93=unreadChildren)(94=threadSubject)(95=msgCharSet)
  (96=ns:msg:db:table:kind:msgs)(97=ns:msg:db:table:kind:thread)
  (98=ns:msg:db:table:kind:allthreads)
  (99=ns:msg:db:row:scope:threads:all)(9A=threadParent)(9B=threadRoot)
  (9C=msgOffset)(9D=offlineMsgSize)(9E=uidOnServer)
  (9F=ns:msg:db:row:scope:dbfolderinfo:all)
  (A0=ns:msg:db:table:kind:dbfolderinfo)(A1=numMsgs)(A2=numNewMsgs)
  (A3=folderSize)(A4=expungedBytes)(A5=folderDate)(A6=highWaterKey)
  (A7=mailboxName)(A8=UIDValidity)(A9=totPendingMsgs)
  (AA=unreadPendingMsgs)(AB=version)(AC=forceReparse)
  (AD=fixedBadRefThreading)(AE=useServerRetention)(AF=retainBy)
  (B0=daysToKeepHdrs)(B1=numHdrsToKeep)(B2=useServerDefaults)
  (B3=applyToFlaggedMessages)(B4=dateReceived)(B5=storeToken)
  (B6=ProtoThreadFlags)(B7=sortType)>
<(80=1)(8B=fffffffe)(87=6b1fbe20)(81=0)>
[1:m(^9B=1)(^8F^8B)(^91^87)(^90=0)(^92=1)(^93=1)]
<(92=2)(8F=6b1fcc30)>[2:m(^9B=2)(^8F=2)(^91^8F)(^90=0)(^92=1)(^93=1)]

<(82=Ada Lovelace <ada@example.org>)(83=Tester <tester@example.org>)
  (84=Quarterly figures for the board)(85=quarterly-1@example.org)(86=)
  (88=utf-8)(89=12e)(8A=ffffffff)(8C=Grace Hopper <grace@example.org>)
  (8D=Lemon trees in the courtyard)(8E=lemon-2@example.org)(90=11c)
  (91=335)>
{1:^80 {(k^96:c)(s=9)} 
  [1(^88=0)(^82^82)(^85^83)(^81^84)(^83^85)(^84=)(^B4^87)(^86^87)(^89=1)
    (^95^88)(^87^89)(^8B=1)(^B5=0)(^9A^8A)(^8E^8B)(^B6=0)]
  [2(^88=0)(^82^8C)(^85^83)(^81^8D)(^83^8E)(^84=)(^B4^8F)(^86^8F)(^89=1)
    (^95^88)(^87^90)(^8B=1)(^B5^91)(^9A^8A)(^8E=2)(^B6=0)]}
{2:^80 {(k^97:c)(s=9)2:m } 2 }
{FFFFFFFE:^80 {(k^97:c)(s=9)1:m } 1 }
{FFFFFFFD:^99 {(k^98:c)(s=9)} [FFFFFFFE(^94^84)]
  [2(^94^8D)]}

<(93=28c)(94=6b21086b)(95=1797326969)>
{1:^9F {(k^A0:c)(s=9)} 
  [1(^AB=1)(^AC=0)(^AD=1)(^AE=1)(^A1=2)(^A2=2)(^A6=2)(^A3^93)(^A5^94)
    (^BB^95)]}

@$${2{@
< <(a=c)> // (f=iso-8859-1)
  (BC=sortColumns)(BD=customSortCol)(BE=keywords)(BF=imageSize)
  (C0=junkscore)(C1=sender_name)(C2=account)(C3=notAPhishMessage)
  (C4=indexingPriority)>
[2:m(^93=0)]
<(99=0|Ada Lovelace <ada@example.org>)>
[1:^80(^C1^99)]
<(98=0|Grace Hopper <grace@example.org>)>
[-2:^80(^88=1)(^82^8C)(^85^83)(^81^8D)(^83^8E)(^84=)(^B4^8F)(^86^8F)
    (^89=1)(^95^88)(^87^90)(^8B=1)(^B5^91)(^9A^8A)(^8E=2)(^B6=0)(^C1^98)]
<(96=12)(97=$122)>[-1:^9F(^AB=1)(^AC=0)(^AD=1)(^AE=1)(^A1=2)(^A2=1)
    (^A6=2)(^A3^93)(^A5^94)(^BB^95)(^B7=12)(^B8=2)(^B9=1)(^BA=0)(^BC^97)]
@$$}2}@

@$${3{@
[1:m(^93=0)]
[1:^80(^88=1)]
[1:^9F(^A2=0)]
@$$}3}@
@$${4{@
<(9A=rewritten-2@example.org)>
[-2:^80(^88=1)(^81^8D)(^83^9A)]
@$$}4}@
)MORK";

TEST(ThunderbirdMailFiles, TheSummaryGivesEachKeysMessageIdentifier)
{
    // Group 3 touches this row again but sets just its flags (column 88). The identifier from the
    // first table must survive, so a later row without a minus sign adds to the earlier cells.
    EXPECT_EQ(ThunderbirdMailFiles::identifierInSummary(kSummary, 1), QStringLiteral("quarterly-1@example.org"));
    // Three versions of this row occur. The first two carry the lemon-2 identifier, and group 4
    // writes the row anew with value 9A, which that group defines itself. The last version wins.
    EXPECT_EQ(ThunderbirdMailFiles::identifierInSummary(kSummary, 2), QStringLiteral("rewritten-2@example.org"));
    EXPECT_EQ(ThunderbirdMailFiles::identifierInSummary(kSummary, 3), std::nullopt);
    // The brackets are opened and not closed, so the reader has to stop at the end of the text and
    // give no answer.
    EXPECT_EQ(ThunderbirdMailFiles::identifierInSummary(QByteArrayLiteral("not a summary ( [ {"), 1), std::nullopt);
}

TEST(ThunderbirdMailFiles, AMessageDocumentsAddressLeadsToItsFoldersSummary)
{
    QTemporaryDir home;
    // The space in the folder name matters: the fully encoded address carries it as %20, which
    // must be decoded before a file can be found.
    const QString folder = home.filePath(QStringLiteral("Mail/Local Folders"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The mailbox file Inbox itself is not created. The answers come from the summary beside it,
    // whose name is the mailbox's name with .msf added.
    QFile summary(folder + QStringLiteral("/Inbox.msf"));
    ASSERT_TRUE(summary.open(QIODevice::WriteOnly));
    summary.write(kSummary);
    // Closing writes out the buffered data, so the lookups below read a complete summary.
    summary.close();
    const QString address = QUrl::fromLocalFile(folder + QStringLiteral("/Inbox")).toString(QUrl::FullyEncoded)
                                .replace(QStringLiteral("file:"), QStringLiteral("mailbox:"));
    const ThunderbirdMailFiles files;
    EXPECT_EQ(files.messageIdentifier(address + QStringLiteral("?number=1")), QStringLiteral("quarterly-1@example.org"));
    // Parameters after the number must not disturb the key: the text up to the ampersand is still
    // 1.
    EXPECT_EQ(files.messageIdentifier(address + QStringLiteral("?number=1&type=application/x-message-display")),
              QStringLiteral("quarterly-1@example.org"));
    // The copy is needed because replace() changes the string it is called on, and address is
    // const.
    const QString archive = QString(address).replace(QStringLiteral("Inbox"), QStringLiteral("Archive"));
    // Each address fails at a different step: a key without a row, a key that is no number, no key
    // at all, another scheme, and a folder without a summary. All of them must give an empty
    // result and not a wrong identifier.
    for (const QString& other : {address + QStringLiteral("?number=7"), address + QStringLiteral("?number=x"), address,
                                 QStringLiteral("imap://me@mail.example.org:993/fetch%3EUID%3E/INBOX%3E12"),
                                 archive + QStringLiteral("?number=1")}) {
        EXPECT_EQ(files.messageIdentifier(other), std::nullopt) << other.toStdString();
    }
}

} // namespace
} // namespace tt::platform
