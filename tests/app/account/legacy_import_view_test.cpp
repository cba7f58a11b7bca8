// The legacy import offer as a sheet over the library: its wording, "Not
// Now", the import itself, and what the sheet does while the import runs or
// after it failed.

#include "account_fixture.h"
#include "app/account/account_gate_view.h"
#include "app/account/legacy_import_view.h"

#include <QPushButton>

namespace tt::test {
namespace {

// Drives the legacy import prompt through its own buttons and keys, then compares what the sheet,
// the model and the stores show. Apart from the wording test, each test builds an Offer: local
// captures and a user are put in place first, the gate is shown, and the sign-in brings up the
// sheet over the library. To look at the sheet in the middle of an import, a test holds the local
// store's loads, checks the buttons, and then opens the load gate to let the import go on.
const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("correct horse");

// The fixture is declared before the gate because the gate is built from its model; destruction
// runs the other way, so the gate goes while the model still exists.
struct Offer {
    AccountFixture f;
    AccountGateView gate{*f.model, {}};
    explicit Offer(int captures)
    {
        // The captures are in the local store before the sign-in, so the offer that follows it can
        // count them.
        for (int i = 0; i < captures; ++i)
            f.addLocalCapture(QStringLiteral("Old capture %1").arg(i + 1));
        f.backend.addUser(kEmail, kPassword);
        gate.show();
        f.signIn(kEmail, kPassword);
    }
    LegacyImportSheet* sheet() const { return gate.legacyImportSheet(); }
    // Null once the sheet has gone, so look the view up again after a step that may close it
    // instead of keeping the pointer.
    LegacyImportView* view() const { return sheet() ? sheet()->view() : nullptr; }
    // Returned by value: a copy taken before an import stays unchanged and can be compared with
    // the store afterwards.
    std::vector<Capture> localCaptures() const { return f.models.captureStore->document.captures; }
};

TEST(LegacyImportView, wordingFollowsTheCount)
{
    EXPECT_EQ(LegacyImportView::message(1),
              QStringLiteral("TackTrove found 1 local record from the non-commercial version. Import them into this account?"));
    // Zero takes the plural; of the counts tried here only 1 has the singular.
    EXPECT_EQ(LegacyImportView::message(0),
              QStringLiteral("TackTrove found 0 local records from the non-commercial version. Import them into this account?"));
    // The count is written without a thousands separator, as 1234 and not 1,234.
    EXPECT_EQ(LegacyImportView::message(1234),
              QStringLiteral("TackTrove found 1234 local records from the non-commercial version. Import them into this account?"));
}

TEST(LegacyImportView, offeredOverTheLibraryWithOneAndWithTwoCaptures)
{
    for (int count : {1, 2}) {
        SCOPED_TRACE(count);
        Offer o(count);
        ASSERT_EQ(o.gate.content(), AccountGateView::Content::library);
        ASSERT_TRUE(o.sheet());
        EXPECT_TRUE(o.sheet()->isVisible());
        EXPECT_EQ(o.view()->messageLabel()->text(), LegacyImportView::message(count));
        EXPECT_EQ(o.view()->findChild<QLabel*>(QStringLiteral("title"))->text(),
                  QStringLiteral("Import existing TackTrove records"));
        EXPECT_EQ(o.view()->findChild<QLabel*>(QStringLiteral("caption"))->text(),
                  QStringLiteral("Nothing is uploaded until you choose Import. The original local store remains as a recovery copy."));
        EXPECT_EQ(o.view()->notNowButton()->text(), QStringLiteral("Not Now"));
        EXPECT_EQ(o.view()->importButton()->text(), QStringLiteral("Import"));

        press(o.view()->importButton());
        // Waits for both the closed sheet and the idle model, because the status message and the
        // records read next belong to the finished import.
        waitFor([&] { return !o.sheet() && !o.f.model->isBusy(); }, "the import's end");
        EXPECT_EQ(o.f.model->statusMessage(),
                  count == 1 ? QStringLiteral("Imported 1 existing record.") : QStringLiteral("Imported 2 existing records."));
        EXPECT_EQ(o.f.model->cloudRecords().size(), std::size_t(count));
        EXPECT_EQ(o.localCaptures().size(), std::size_t(count)) << "the local store stays as a recovery copy";
    }
}

TEST(LegacyImportView, notNowAndEscapeWithdrawTheOfferUntilTheNextSignIn)
{
    Offer o(2);
    ASSERT_TRUE(o.sheet());
    press(o.view()->notNowButton());
    EXPECT_FALSE(o.f.model->showsLegacyImport());
    EXPECT_FALSE(o.sheet());
    // Declining only hides the prompt; the count of captures that could be imported stays at 2.
    EXPECT_EQ(o.f.model->legacyImportCount(), 2);

    // Signing out and in again offers it again; Escape then withdraws it.
    runTask(o.f.model->signOut());
    o.f.signIn(kEmail, kPassword);
    ASSERT_TRUE(o.sheet());
    QTest::keyClick(o.sheet(), Qt::Key_Escape);
    EXPECT_FALSE(o.f.model->showsLegacyImport());
    EXPECT_FALSE(o.sheet());
    EXPECT_TRUE(o.f.model->cloudRecords().empty()) << "nothing was imported";
}

TEST(LegacyImportView, nothingDismissesTheSheetWhileTheImportRunsAndAFailureKeepsEverything)
{
    Offer o(2);
    InMemoryCaptureRepository& local = *o.f.models.captureStore;
    const std::vector<Capture> before = o.localCaptures();
    // The import waits while it reads the local store.
    local.holdingLoads = true;
    press(o.view()->importButton());
    // One waiting load shows that the import has reached the local store and stands still there,
    // so the checks below see it midway.
    ASSERT_EQ(local.loadGate.waiting(), 1);
    ASSERT_TRUE(o.f.model->isBusy());
    EXPECT_FALSE(o.view()->importButton()->isEnabled());
    EXPECT_FALSE(o.view()->notNowButton()->isEnabled());
    // Three ways out are tried in turn: Escape, closing the window from code, and a press on the
    // disabled button.
    QTest::keyClick(o.sheet(), Qt::Key_Escape);
    o.sheet()->close();
    press(o.view()->notNowButton());
    ASSERT_TRUE(o.sheet());
    EXPECT_TRUE(o.sheet()->isVisible());
    EXPECT_TRUE(o.f.model->showsLegacyImport());

    // The account store refuses the import's first write.
    o.f.models.accountStore(*o.f.model->authenticationState().account())
        ->mutateFailures.pushError(OrlinError::storeCorrupted());
    // The write failure is queued by now, while the import is still held, so the import cannot get
    // past its first write unharmed. Clearing the flag before opening the gate keeps later loads
    // from being held.
    local.holdingLoads = false;
    local.loadGate.open();
    waitFor([&] { return !o.f.model->isBusy(); }, "the failed import's end");
    ASSERT_TRUE(o.sheet()) << "a failed import keeps its prompt";
    EXPECT_TRUE(o.f.model->showsLegacyImport());
    EXPECT_TRUE(o.view()->importButton()->isEnabled());
    EXPECT_TRUE(o.view()->notNowButton()->isEnabled());
    EXPECT_EQ(o.f.model->statusMessage(), OrlinError::storeCorrupted().errorDescription());
    // Compares the captures themselves with the earlier copy, not just their number.
    EXPECT_EQ(o.localCaptures(), before) << "every local capture where it was";
    EXPECT_TRUE(o.f.model->cloudRecords().empty());
}

TEST(LegacyImportView, anotherBusyOperationBlocksImportButNotNotNow)
{
    Offer o(1);
    InMemoryCaptureRepository& local = *o.f.models.captureStore;
    local.holdingLoads = true;
    // An import the prompt did not start keeps the model busy.
    auto running = o.f.model->importLegacyRecords();
    ASSERT_TRUE(o.f.model->isBusy());
    EXPECT_FALSE(o.view()->importButton()->isEnabled());
    QTest::keyClick(o.sheet(), Qt::Key_Escape);
    ASSERT_TRUE(o.sheet()) << "no interactive dismissal while busy";
    // An import started from the sheet disables both buttons, but this one leaves Not Now usable:
    // Escape is refused, while an explicit press still withdraws the offer.
    EXPECT_TRUE(o.view()->notNowButton()->isEnabled());
    press(o.view()->notNowButton());
    EXPECT_FALSE(o.sheet());
    EXPECT_FALSE(o.f.model->showsLegacyImport());
    local.holdingLoads = false;
    local.loadGate.open();
    // The held import is released and run to its end here, so it does not outlive the model it
    // works on.
    runTask(std::move(running));
}

} // namespace
} // namespace tt::test
