/*
 * Drives the setup form and its window with synthetic mouse, key, drop, input-method and
 * accessibility events, then checks what a user would see, what the send operation was given and
 * which outcome was presented. The send and the presenter are injected: one fixture answers from a
 * scripted queue, the other takes a whole send operation, such as a real one aimed at fake devices
 * on loopback. A press starts a send on another thread and the form stays busy until it ends, so
 * the usual path is press, run the event loop until busy() is false, then read the recorded
 * results. Objects that a send or a presenter refers to are declared before the window, so that
 * the window goes first. Where the real message box is used, a callback is registered beforehand
 * to read the box while it is up.
 */
#include "setup_window/setup_form.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtMath>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

#include "fake_device/fake_device.h"
#include "fake_device/form_decoding.h"
#include "provisioning/send.h"
#include "setup_window/main_window.h"
#include "support/qt_test_support.h"
#include "support/scripted_random.h"
#include "support/test_support.h"

namespace zinth {
namespace {

using namespace std::chrono_literals;
using testing::part;
using testing::wait_until;

// A uniform picture lets one pixel tell which image is shown. The size is relied on too: the
// layout test expects the logo's pixmap to be 150 by 150.
QPixmap solid(const char* color) {
    QPixmap p{150, 150};
    p.fill(QColor{color});
    return p;
}

// A main window whose sends and message boxes the test controls. The send runs off the GUI
// thread, so it only records and answers.
struct FormFixture {
    // Guards sent and answers, which the send operation touches from its own thread. The tests
    // read sent without the lock, after settle(), when no send is under way.
    std::mutex mutex;
    std::vector<DeviceSettings> sent;
    std::vector<SendOutcome> answers;  // what the next sends return, in order
    std::vector<SendOutcome> presented;
    // Runs parallel to presented: element i is the logo's state at the moment outcome i was handed
    // over. Looking at the logo afterwards could not tell whether it had turned green before the
    // box or after it.
    std::vector<bool> logo_green_when_presented;
    // Declared last so that it is destroyed first. The window's send and presenter capture this
    // fixture and write to the vectors above, which must outlive a send that is still ending.
    std::unique_ptr<MainWindow> root;

    FormFixture() {
        // The first image is the logo before a delivery and the second the one after it. The
        // second one's colour must stay the one that logo_is_green() compares with.
        root = std::make_unique<MainWindow>(
            FormImages{solid("#101010"), solid("#00ff00")},
            [this](const DeviceSettings& s, std::stop_token) {
                const std::lock_guard lock{mutex};
                sent.push_back(s);
                // Needs an outcome in the queue for each send: front() of an empty vector is
                // undefined. A test therefore fills answers with at least as many outcomes as it
                // causes sends before the first press.
                SendOutcome next = answers.front();
                // Taking from the front makes the vector a queue. With {delivered, not found,
                // delivered}, the first press gets the first delivery, the second press the
                // failure and the third the last delivery.
                answers.erase(answers.begin());
                return next;
            },
            [this](QWidget*, const SendOutcome& o) {
                // Recording instead of opening a box keeps the event loop free of a modal dialog,
                // so settle() can return without anybody closing one.
                presented.push_back(o);
                logo_green_when_presented.push_back(logo_is_green());
            },
            std::make_unique<testing::ScriptedRandom>());
    }

    SetupForm* form() const { return root->form(); }
    // Looks a part up by its object name within the form. The default type is the entries', so
    // get("entry_ssid") is enough for them, while other parts name their class, as in
    // get<QLabel>("logo_label").
    template <typename Widget = QLineEdit>
    Widget* get(const char* name) const {
        return part<Widget>(form(), name);
    }
    bool logo_is_green() const {
        return get<QLabel>("logo_label")->pixmap().toImage().pixelColor(5, 5) == QColor("#00ff00");
    }
    // Sets the texts directly, without key events, so it needs neither a shown window nor the
    // focus. Tests that are about typing use QTest::keyClicks instead.
    void fill(const QString& ssid, const QString& pass, const QString& wallet,
              const QString& server) const {
        get("entry_ssid")->setText(ssid);
        get("entry_pass")->setText(pass);
        get("entry_wallet")->setText(wallet);
        get("entry_server")->setText(server);
    }
    // Sends a press and no release, because the form starts its send on the press. A test that
    // cares about the release, or about the time during the send, posts its own events instead of
    // calling this.
    void press_send() const {
        QTest::mousePress(get<OvalButton>("send_btn"), Qt::LeftButton, {}, QPoint{65, 30});
        settle();
    }
    // Waits for the send under way to end and its outcome to be presented.
    void settle() const { EXPECT_TRUE(wait_until([&] { return !form()->busy(); }, 10000)); }
    void show() const {
        root->show();
        // A widget reports the application's focus only in an active window, so focus tests need
        // this and not just an exposed window. A failed ASSERT leaves this helper alone; the
        // calling test runs on and fails at its own checks.
        ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    }
};

// The characters a plain system has no font for are drawn from the program's own glyph fonts,
// whatever the system has installed: each glyph of the toggle's two faces and of the banner's
// coin, as Qt lays the text out in the widget's font.
TEST(SetupForm, DrawsTheTogglesFacesAndTheCoinFromItsOwnGlyphFonts) {
    FormFixture f;
    // Asks Qt which fonts it really drew with, not which one was requested. The text is laid out
    // as one line, Qt splits its glyphs into runs that each have a single font, and the runs'
    // family names are gathered without repeats. A text drawn from two fonts thus gives two names.
    auto families_drawing = [](const QString& text, const QFont& font) {
        QTextLayout layout{text, font};
        // A layout has glyph runs only for lines created between beginLayout() and endLayout(), so
        // without createLine() the list would be empty.
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList drawn;  // the families the text's glyphs came from
        for (const QGlyphRun& run : layout.glyphRuns()) {
            drawn += run.rawFont().familyName();
        }
        drawn.removeDuplicates();
        return drawn;
    };
    auto* eye = f.get<QToolButton>("eye_label");
    // The first face is the one the toggle wears while the password is masked, the second the one
    // while it is shown. Both go through the same widget font, so the face not on display at the
    // moment is covered too.
    for (const char* face : {"\uFFE3\uFE43\uFFE3", "\u2605\u203F\u2605"}) {
        const auto drawn = families_drawing(QString::fromUtf8(face), eye->font());
        // With no families the loop below would check nothing and pass.
        ASSERT_FALSE(drawn.isEmpty()) << face;
        for (const QString& family : drawn) {
            // Compares the beginning of the name because the glyph families may carry a suffix, as
            // the one expected for the coin below does.
            EXPECT_TRUE(family.startsWith(QStringLiteral("ZINTH Glyphs")))
                << face << " drawn in " << family.toStdString();
        }
    }
    const auto banner = families_drawing(QString::fromUtf8("\U0001FA99"),
                                         f.get<QLabel>("banner_label")->font());
    // Equality with a one-element list means that a single family drew the coin, with no fallback
    // joining in.
    EXPECT_EQ(banner, QStringList{QStringLiteral("ZINTH Glyphs Symbols")});
    // Every glyph is a real one, not the font's empty box.
    for (const QFont& font : {eye->font(), f.get<QLabel>("banner_label")->font()}) {
        // The five different characters of both faces and the coin are laid out in each of the two
        // widgets' fonts, so either font has to reach a real glyph for all of them.
        QTextLayout layout{QString::fromUtf8("\uFFE3\uFE43\u2605\u203F\U0001FA99"), font};
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (quint32 glyph : run.glyphIndexes()) {
                // By the OpenType convention glyph 0 is the one drawn for a character the font
                // lacks. A family name alone would not reveal that.
                EXPECT_NE(glyph, 0U) << run.rawFont().familyName().toStdString();
            }
        }
    }
}

// The glyph fonts make no line taller than the text's own font would: a Noto face's deeper
// line would push the banner's and the password's rows apart and the form off the window.
TEST(SetupForm, TheGlyphsMakeNoLineTallerThanTheText) {
    FormFixture f;
    // Gives the height of the first line, rounded up to whole pixels. The line's height grows with
    // the tallest font used in it, so a fallback font with a deeper descent shows up here even for
    // a single character.
    auto line_height = [](const QString& text, const QFont& font) {
        QTextLayout layout{text, font};
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        return qCeil(line.height());
    };
    const QFont banner = f.get<QLabel>("banner_label")->font();
    // The same words with and without the coin must give the same height, so the coin adds nothing
    // to the banner's line.
    EXPECT_EQ(line_height(QString::fromUtf8("\U0001FA99 ZINTH COIN"), banner),
              line_height(QStringLiteral("ZINTH COIN"), banner));
    const QFont eye = f.get<QToolButton>("eye_label")->font();
    // The yardstick is a line of the medium theme font. The toggle's own font is larger, 14 points
    // against the captions' 12, so its faces are allowed to be as tall as this line but no taller.
    const int text = line_height(QStringLiteral("PASSWORD :"), theme_font(theme::font_medium));
    for (const char* face : {"\uFFE3\uFE43\uFFE3", "\u2605\u203F\u2605"}) {
        EXPECT_LE(line_height(QString::fromUtf8(face), eye), text) << face;
    }
}

// Walks the form's column from top to bottom, splitting it into widgets and the blank space above
// each, then compares both lists with the expected stack. Moving, adding or removing an element
// means updating names, gaps and the caption indices together.
TEST(SetupForm, StacksTheElementsWithTheirTextsAndLooks) {
    FormFixture f;
    auto* column = qobject_cast<QVBoxLayout*>(f.form()->layout());
    ASSERT_NE(column, nullptr);
    std::vector<QWidget*> order;
    std::vector<int> gaps;
    int gap = 0;
    for (int i = 0; i < column->count(); ++i) {
        QLayoutItem* item = column->itemAt(i);
        if (item->widget() != nullptr) {
            gaps.push_back(gap);
            gap = 0;
            order.push_back(item->widget());
        } else {
            // Adds up consecutive spacers until the next widget takes the sum. Two spacers of 10
            // in a row are recorded as one gap of 20, so the test does not depend on how the space
            // is divided. Space below the last widget is not recorded.
            gap += item->spacerItem()->sizeHint().height();
        }
    }
    // Must stop the test when it fails: the loops below index names and order on the strength of
    // there being eleven elements.
    ASSERT_EQ(order.size(), 11U);
    // The null entries are the four captions, which are checked by their text further down instead
    // of by name.
    const char* names[] = {"logo_label", "banner_label", nullptr, "entry_ssid", nullptr,
                           "pass_frame", nullptr, "entry_wallet", nullptr, "entry_server",
                           "send_btn"};
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (names[i] != nullptr) {
            EXPECT_EQ(order[i]->objectName(), QString::fromLatin1(names[i])) << i;
        }
    }
    // margins above and below each element, added where two meet
    EXPECT_EQ(gaps, (std::vector<int>{10, 20, 10, 5, 5, 5, 5, 5, 5, 5, 25}));

    const QStringList labels{QStringLiteral("SSID :"), QStringLiteral("PASSWORD :"),
                             QStringLiteral("Wallet ID:"), QStringLiteral("Server URL:")};
    for (int i = 0; i < labels.size(); ++i) {
        // Captions sit at every second place from index 2: i = 0 gives 2, i = 1 gives 4, i = 2
        // gives 6 and i = 3 gives 8, each just above its entry.
        auto* label = qobject_cast<QLabel*>(order[static_cast<std::size_t>(2 + 2 * i)]);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), labels[i]);
        EXPECT_EQ(label->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(label->font().pointSize(), 12);
    }
    auto* banner = f.get<QLabel>("banner_label");
    EXPECT_EQ(banner->text(), QString::fromUtf8("\U0001FA99 ZINTH COIN"));
    EXPECT_EQ(banner->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(banner->font().pointSize(), 20);
    EXPECT_TRUE(banner->font().bold());
    auto* eye = f.get<QToolButton>("eye_label");
    EXPECT_EQ(eye->text(), QString::fromUtf8("￣﹃￣"));
    EXPECT_EQ(eye->font().pointSize(), 14);
    EXPECT_EQ(eye->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(f.get<OvalButton>("send_btn")->text(), QStringLiteral("Send to device"));
    EXPECT_EQ(f.get<QLabel>("logo_label")->pixmap().size(), QSize(150, 150));
    EXPECT_EQ(f.root->windowTitle(), QStringLiteral("ZINTH Device Setup"));
    EXPECT_EQ(f.root->size(), QSize(500, 500));

    // Entries are 30 average characters wide, the password entry 24.
    const int ssid = f.get("entry_ssid")->width();
    EXPECT_EQ(f.get("entry_wallet")->width(), ssid);
    EXPECT_EQ(f.get("entry_server")->width(), ssid);
    const int char_width = f.get("entry_ssid")->fontMetrics().averageCharWidth();
    // The difference of 30 and 24 characters is 6. Subtracting the two widths cancels the frame
    // and padding that both entries have, so this can be exact, while the width of a single entry
    // below can only be bounded from beneath.
    EXPECT_EQ(ssid - f.get("entry_pass")->width(), 6 * char_width);
    EXPECT_GE(ssid, 30 * char_width);
}

// What a user sees of the colours: rendered pixels, not the style sheet's words.
TEST(SetupForm, ShowsTheBannerLabelsAndEntriesInTheirColours) {
    FormFixture f;
    f.show();
    const QImage entry = testing::grab(f.get("entry_ssid"));
    // Samples the left edge at half height, away from the corners. Columns 0 and 1 both have the
    // border's colour, so the border is at least two pixels thick there.
    EXPECT_EQ(entry.pixelColor(0, entry.height() / 2), QColor("#ffcc00"));
    EXPECT_EQ(entry.pixelColor(1, entry.height() / 2), QColor("#ffcc00"));
    // The entry is still empty, so its middle shows the plain fill. For the same reason the text's
    // colour is read from the palette on the next line and not from pixels.
    EXPECT_EQ(entry.pixelColor(entry.width() / 2, entry.height() / 2), QColor("#1a1a1a"));
    EXPECT_EQ(f.get("entry_ssid")->palette().color(QPalette::Text), QColor("white"));

    // Text on black: its solid strokes show the text's colour itself, its thin strokes a
    // darker shade of it.
    EXPECT_EQ(testing::dominant_ink(testing::grab(f.get<QLabel>("banner_label")), true),
              QColor("#ff9900"))
        << "the banner's letters (the emoji before them has colours of its own)";
    EXPECT_TRUE(testing::is_shade_of(testing::brightest(testing::grab(f.get<QToolButton>("eye_label"))),
                                     QColor("#ffcc00")));
    // This caption has no object name to look up, so it is taken as the third label found in the
    // form. The ASSERT on its text catches a change in the order of the labels.
    auto* ssid_label = f.form()->findChildren<QLabel*>().at(2);
    ASSERT_EQ(ssid_label->text(), QStringLiteral("SSID :"));
    EXPECT_TRUE(testing::is_shade_of(testing::brightest(testing::grab(ssid_label)), QColor("#ffcc00")));
    EXPECT_EQ(testing::grab(ssid_label).pixelColor(0, 0), QColor("#000000"));
}

// Looks at the toggle between the press and the release. A stock checkable tool button changes
// state on the release, so checking after a whole click could not tell the two behaviours apart.
TEST(SetupForm, MasksThePasswordWithStarsAndTogglesItOnThePress) {
    FormFixture f;
    auto* pass = f.get("entry_pass");
    auto* eye = f.get<QToolButton>("eye_label");
    pass->setText(QStringLiteral("p@ss"));
    // displayText() is what the entry paints and text() is what it holds. Four characters give
    // four stars, and text() is compared at the end to show that masking never altered the value.
    EXPECT_EQ(pass->displayText(), QStringLiteral("****"));

    QTest::mousePress(eye, Qt::LeftButton);
    EXPECT_EQ(pass->displayText(), QStringLiteral("p@ss")) << "on the press, before any release";
    EXPECT_EQ(eye->text(), QString::fromUtf8("★‿★"));
    EXPECT_EQ(eye->accessibleName(), QStringLiteral("Show password")) << "checked: it is shown";
    EXPECT_TRUE(eye->isChecked());
    QTest::mouseRelease(eye, Qt::LeftButton);
    EXPECT_EQ(pass->displayText(), QStringLiteral("p@ss")) << "the release changes nothing";

    QTest::mousePress(eye, Qt::LeftButton);
    EXPECT_EQ(pass->displayText(), QStringLiteral("****"));
    EXPECT_EQ(eye->text(), QString::fromUtf8("￣﹃￣"));
    EXPECT_EQ(eye->accessibleName(), QStringLiteral("Show password"));
    EXPECT_FALSE(eye->isChecked());
    EXPECT_EQ(pass->text(), QStringLiteral("p@ss"));
}

// Alt+P toggles on every press, whichever glyph it put up last, and types nothing; the toggle's
// name and checked state agree with what the entry shows, its tooltip names the next step, and
// the entry tells assistive technology (AT-SPI's password role, UI Automation's IsPassword)
// that it is masked, with only mask characters for its value. The device gets what was typed.
TEST(SetupForm, AltPTogglesOnEveryPressAndTheDeviceGetsThePasswordAsTyped) {
    FormFixture f;
    // One answer is enough, as a single send is made: the Return key after the loop.
    f.answers = {delivered_outcome()};
    f.show();
    f.fill(QStringLiteral("Home"), QString{}, QStringLiteral("w"), QStringLiteral("http://s"));
    auto* pass = f.get("entry_pass");
    auto* eye = f.get<QToolButton>("eye_label");
    pass->setFocus();
    ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == pass; }));
    QTest::keyClicks(pass, QStringLiteral("abc"));
    QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(pass);
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(eye);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(toggle, nullptr);

    // Odd presses show and even ones mask: press 1 shows, 2 masks, and so on to 5, which leaves
    // the password shown. The send below then starts with a revealed password and must still
    // deliver the typed text.
    for (int press = 1; press <= 5; ++press) {
        const bool shown = press % 2 == 1;
        QTest::keyClick(pass, Qt::Key_P, Qt::AltModifier);
        EXPECT_EQ(eye->isChecked(), shown) << "press " << press;
        EXPECT_EQ(pass->echoMode(), shown ? QLineEdit::Normal : QLineEdit::Password) << "press " << press;
        // The shortcut's own letter must not end up in the entry, so the text stays "abc" after
        // each press.
        EXPECT_EQ(pass->text(), QStringLiteral("abc")) << "press " << press;
        EXPECT_EQ(QApplication::focusWidget(), pass) << "press " << press;
        // The name stays the same in both states and the checked state tells them apart. If both
        // changed, a screen reader would announce a contradiction such as "Hide password,
        // checked".
        EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("Show password")) << "press " << press;
        EXPECT_EQ(toggle->state().checked, shown) << "press " << press;
        EXPECT_EQ(eye->toolTip(), shown ? QStringLiteral("Hide password (Alt+P)")
                                        : QStringLiteral("Show password (Alt+P)"));
        EXPECT_EQ(entry->state().passwordEdit, !shown) << "press " << press;
        EXPECT_EQ(entry->text(QAccessible::Value), shown ? QStringLiteral("abc") : QStringLiteral("***"));
    }
    ASSERT_TRUE(eye->isChecked());
    QTest::keyClick(pass, Qt::Key_Return);
    f.settle();
    ASSERT_EQ(f.sent.size(), 1U);
    EXPECT_EQ(f.sent[0].password, "abc");

    // Held down, the keyboard repeats the press: that is still one press, one toggle.
    QTest::simulateEvent(pass, true, Qt::Key_P, Qt::AltModifier, QString{}, false);
    // The entry is shown when the key goes down. One toggle masks it, while toggling on the first
    // press and on each of the five repeats would be six toggles and leave it shown. The count
    // must stay odd for the check below to tell these apart.
    for (int repeat = 0; repeat < 5; ++repeat) {
        QTest::simulateEvent(pass, true, Qt::Key_P, Qt::AltModifier, QString{}, true);
    }
    QTest::simulateEvent(pass, false, Qt::Key_P, Qt::AltModifier, QString{}, false);
    EXPECT_FALSE(eye->isChecked()) << "held: toggled once";
    EXPECT_EQ(pass->text(), QStringLiteral("abc"));
    QTest::keyClick(pass, Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(eye->isChecked()) << "the next press toggles again";
}

// Covers the two ways to reach the toggle without a mouse: the shortcut from inside the entry, and
// Space once the toggle itself has the focus. The first shows the password and the second masks it
// again.
TEST(SetupForm, TheRevealToggleAnswersTheKeyboardAndNamesItsShortcut) {
    FormFixture f;
    f.show();
    auto* pass = f.get("entry_pass");
    auto* eye = f.get<QToolButton>("eye_label");
    pass->setText(QStringLiteral("abc"));
    pass->setFocus();
    EXPECT_TRUE(eye->toolTip().contains(QStringLiteral("Alt+P"))) << eye->toolTip().toStdString();

    QTest::keyClick(pass, Qt::Key_P, Qt::AltModifier);
    ASSERT_TRUE(wait_until([&] { return pass->displayText() == QStringLiteral("abc"); }));
    EXPECT_EQ(QApplication::focusWidget(), pass) << "the shortcut leaves the focus where it is";

    // From here the focus is on the toggle, so the earlier check that the shortcut leaves the
    // focus in the entry has to come first.
    eye->setFocus(Qt::TabFocusReason);
    QTest::keyClick(eye, Qt::Key_Space);
    EXPECT_EQ(pass->displayText(), QStringLiteral("***"));

    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(eye);
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->state().checkable);
    EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("Show password"));
}

// Starts in the first entry and presses Tab six times, each time sending the key to whichever
// widget has the focus by then. The list ends with the entry it began at, so the test also shows
// that the order closes into a ring.
TEST(SetupForm, TabWalksTheEntriesThenTheButtonThenTheToggle) {
    FormFixture f;
    f.show();
    f.get("entry_ssid")->setFocus();
    const std::vector<QWidget*> expected{f.get("entry_pass"), f.get("entry_wallet"),
                                         f.get("entry_server"), f.get<OvalButton>("send_btn"),
                                         f.get<QToolButton>("eye_label"), f.get("entry_ssid")};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

// Counts presented outcomes to tell whether each way of pressing caused exactly one send. Every
// step waits for the form to be idle before the next, since a press during a send starts none.
TEST(SetupForm, TheKeyboardAndAScreenReaderCanSend) {
    FormFixture f;
    // One answer for each of the four ways tried below. The fixture returns these whatever the
    // entries hold, so leaving the entries empty does not matter.
    f.answers.assign(4, missing_fields_outcome());
    f.show();
    auto* button = f.get<OvalButton>("send_btn");

    QTest::keyClick(f.get("entry_wallet"), Qt::Key_Return);
    f.settle();
    EXPECT_EQ(f.presented.size(), 1U) << "Enter in an entry";

    button->setFocus(Qt::TabFocusReason);
    // Press and release are sent separately: the count has to reach 2 before the key comes up and
    // must stay at 2 afterwards.
    QTest::keyPress(button, Qt::Key_Space);
    f.settle();
    EXPECT_EQ(f.presented.size(), 2U) << "Space on the button, on the press";
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_EQ(f.presented.size(), 2U);
    // Key_Enter with the keypad modifier is the number pad's key. The main keyboard's Return was
    // used in the entry above.
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    f.settle();
    EXPECT_EQ(f.presented.size(), 3U) << "Enter on the button";

    QAccessibleInterface* push = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(push, nullptr);
    EXPECT_EQ(push->role(), QAccessible::Button);
    EXPECT_EQ(push->text(QAccessible::Name), QStringLiteral("Send to device"));
    ASSERT_NE(push->actionInterface(), nullptr);
    ASSERT_TRUE(push->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    // Goes through the accessibility interface, with no mouse or key event involved, so the button
    // has to start the send from this action as well.
    push->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    f.settle();
    EXPECT_EQ(f.presented.size(), 4U) << "a screen reader's press";

    // The window is announced as one, by its title.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(f.root.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("ZINTH Device Setup"));
}

// Three sends in a row on one window: a delivery, a failure, then a delivery with the password
// revealed. Each is matched with its queued answer, and the logo is followed through them.
TEST(SetupForm, SendsTheTypedValuesAndTurnsTheLogoGreenBeforeTheSuccessBox) {
    FormFixture f;
    f.answers = {delivered_outcome(), device_not_found_outcome(), delivered_outcome()};
    // Spaces at both ends would show up trimming, the characters & = + % would show up form
    // encoding applied too early, and the u with two dots would show up a wrong conversion from
    // Qt's text to UTF-8. The send operation must get them all as typed.
    const QString password = QString::fromUtf8(" p&=+% ü ");
    f.fill(QStringLiteral(" Home "), password, QStringLiteral("w1"), QStringLiteral("http://s"));
    EXPECT_FALSE(f.logo_is_green());

    f.press_send();
    ASSERT_EQ(f.sent.size(), 1U);
    EXPECT_EQ(f.sent[0], (DeviceSettings{" Home ", password.toStdString(), "w1", "http://s"}));
    EXPECT_EQ(f.form()->settings(), f.sent[0]);
    ASSERT_EQ(f.presented.size(), 1U);
    EXPECT_EQ(f.presented[0], delivered_outcome());
    // This was recorded inside the presenter, so it proves that the logo changed before the
    // outcome was presented.
    EXPECT_TRUE(f.logo_green_when_presented[0]);

    f.press_send();  // a failure after a success leaves the logo green
    ASSERT_EQ(f.presented.size(), 2U);
    EXPECT_EQ(f.presented[1].kind, OutcomeKind::device_not_found);
    EXPECT_TRUE(f.logo_is_green());

    f.form()->toggle_password();  // shown or masked, sent in full
    f.press_send();
    ASSERT_EQ(f.sent.size(), 3U);
    EXPECT_EQ(f.sent[2].password, password.toStdString());
}

// Every kind of outcome leaves the form as it was: the four texts, the focus, and the black
// logo for all but a delivery.
struct OutcomeCase {
    const char* name;
    SendOutcome outcome;
    bool turns_green;
    // GoogleTest finds this overload by the argument's type and prints the row's name in failures,
    // where it would otherwise dump the struct's bytes.
    friend void PrintTo(const OutcomeCase& row, std::ostream* out) { *out << row.name; }
};

class AfterAnOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// The focus is put in the wallet entry before the button is pressed with the mouse, so the press
// itself must not take the focus, and neither may the presentation afterwards.
TEST_P(AfterAnOutcome, TheEntriesAndTheFocusStayAndOnlyADeliveryTurnsTheLogoGreen) {
    FormFixture f;
    f.answers = {GetParam().outcome};
    f.show();
    f.fill(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("w"), QStringLiteral("u"));
    f.get("entry_wallet")->setFocus();
    ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == f.get("entry_wallet"); }));

    f.press_send();
    ASSERT_EQ(f.presented.size(), 1U);
    EXPECT_EQ(f.logo_is_green(), GetParam().turns_green);
    EXPECT_EQ(f.form()->settings(), (DeviceSettings{"s", "p", "w", "u"}));
    EXPECT_EQ(QApplication::focusWidget(), f.get("entry_wallet"));
}

// A delivery is the single row that expects green. The refusal and the connection failure carry
// details of their own, which must not affect the form either.
INSTANTIATE_TEST_SUITE_P(
    Table, AfterAnOutcome,
    ::testing::Values(OutcomeCase{"missing_fields", missing_fields_outcome(), false},
                      OutcomeCase{"device_not_found", device_not_found_outcome(), false},
                      OutcomeCase{"delivered", delivered_outcome(), true},
                      OutcomeCase{"device_refused", device_refused_outcome(500), false},
                      OutcomeCase{"connection_failed", connection_failed_outcome("reset"), false}),
    testing::RowName{});

// A main window with the given send and a presenter that records what it is given.
struct RecordingWindow {
    // Comes before root, so it is constructed before the window's presenter can use it and
    // destroyed after the window has gone.
    std::vector<SendOutcome> presented;
    MainWindow root;

    // The presenter captures this, so the object must stay where it was built. Tests keep it as a
    // local or behind a unique_ptr and do not move it.
    explicit RecordingWindow(SendOperation send)
        : root{FormImages{solid("#101010"), solid("#00ff00")}, std::move(send),
               [this](QWidget*, const SendOutcome& o) { presented.push_back(o); },
               std::make_unique<testing::ScriptedRandom>()} {}
    SetupForm* form() { return root.form(); }
    // Presses the button and lets the event loop run until the send has ended.
    void press_send() {
        QTest::mousePress(part<OvalButton>(form(), "send_btn"), Qt::LeftButton, {}, QPoint{65, 30});
        EXPECT_TRUE(wait_until([&] { return !form()->busy(); }, 10000));
    }
};

// A device that takes 3 s to answer: the window keeps painting and its timers keep running,
// the dots stand still, the wait cursor shows, input waits, and one POST is all it gets.
TEST(SetupForm, ASlowSendLeavesTheWindowAnsweringAndStartsNoSecondSend) {
    fake::FakeUdpResponder udp;
    fake::FakeHttpServer http;
    // The three seconds set the scale for the test: the time the send must take, and how many
    // ticks of the 200 ms timer fit into it.
    http.set_behaviour("/connect", fake::answer_after(3000ms));
    const auto endpoints = fake::loopback_endpoints(udp.port(), http.port());
    // The endpoints are copied into the operation, since it runs on another thread. The fakes
    // themselves are declared before the window and so outlive it.
    RecordingWindow w{[endpoints](const DeviceSettings& s, std::stop_token stop) {
        return send_to_device(s, endpoints, std::move(stop));
    }};
    w.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.root));
    // Each entry needs some text: with an empty one the send would end at once with the
    // missing-fields outcome and never reach the slow device.
    for (const char* name : {"entry_ssid", "entry_pass", "entry_wallet", "entry_server"}) {
        part<QLineEdit>(w.form(), name)->setText(QStringLiteral("x"));
    }

    // A widget that counts its paints: the window still repaints while the send runs.
    int paints = 0;
    // The class has no Q_OBJECT because a local class cannot have one. It can still serve as a
    // filter, as eventFilter is an ordinary virtual function.
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            *count += e->type() == QEvent::Paint ? 1 : 0;
            // Returning false passes the event on. Returning true would swallow the banner's
            // paints along with everything else sent to it.
            return false;
        }
    } counter{&paints};
    auto* banner = part<QLabel>(w.form(), "banner_label");
    banner->installEventFilter(&counter);

    int ticks_seen = 0;
    bool busy_seen = false;
    bool paused_seen = false;
    // Stays empty if no override cursor is ever seen, and an empty optional does not equal the
    // wait cursor, so the check below fails in that case as well.
    std::optional<Qt::CursorShape> cursor;
    std::vector<Box> positions;
    QTimer during;
    // Runs on the GUI thread while press_send() waits, so each tick is itself evidence that the
    // event loop turns. It first takes samples and then, while the send is still on, tries to
    // disturb it with another press and a key.
    QObject::connect(&during, &QTimer::timeout, [&] {
        ++ticks_seen;
        busy_seen = busy_seen || w.form()->busy();
        paused_seen = paused_seen || w.root.canvas()->paused();
        if (QApplication::overrideCursor() != nullptr) {
            cursor = QApplication::overrideCursor()->shape();
        }
        positions.push_back(w.root.canvas()->field().dots().front().dot);
        // Asks for one repaint per tick, which is what makes the paint count below comparable to
        // the tick count.
        banner->update();
        // Also needed for the count of POSTs: a press from a tick after the end would be a
        // legitimate new send and give the device a second request.
        if (!w.form()->busy()) {
            return;  // the send has just ended: the test's wait has yet to notice
        }
        // A second press while the first send runs, straight to the button.
        QTest::mousePress(part<OvalButton>(w.form(), "send_btn"), Qt::LeftButton, {}, QPoint{65, 30});
        // Keys typed meanwhile go nowhere, now or later.
        QTest::keyClicks(part<QLineEdit>(w.form(), "entry_ssid"), QStringLiteral("z"));
    });
    during.start(200);

    const auto start = testing::Clock::now();
    w.press_send();
    const double took = testing::seconds_since(start);
    during.stop();
    banner->removeEventFilter(&counter);

    // A little under the device's 3 seconds, to allow for timer tolerance. It rules out a send
    // that ended before the answer came.
    EXPECT_GT(took, 2.9);
    // About 15 ticks fit into 3000 ms at 200 ms each. Asking for 10 leaves room for a slow
    // machine, while a blocked GUI thread would come nowhere near it.
    EXPECT_GE(ticks_seen, 10) << "the GUI thread's timers ran during the send";
    EXPECT_GE(paints, 10) << "and its paints";
    EXPECT_TRUE(busy_seen);
    EXPECT_TRUE(paused_seen);
    EXPECT_EQ(cursor, Qt::WaitCursor);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), positions.back()) << "the dots stand still";
    const auto requests = http.requests();
    // Built for the failure message, so that an unexpected request can be recognised by its
    // method, target and sender.
    std::string seen;
    for (const auto& r : requests) {
        seen += " " + r.method + " " + r.target + " from " + r.peer + ";";
    }
    EXPECT_EQ(requests.size(), 1U) << "exactly one POST; the device saw:" << seen;
    // Lets events that were held back arrive first. A "z" that had been queued and not dropped
    // would then appear behind the "x".
    QApplication::processEvents();
    EXPECT_EQ(part<QLineEdit>(w.form(), "entry_ssid")->text(), QStringLiteral("x"));
    ASSERT_EQ(w.presented.size(), 1U);
    EXPECT_EQ(w.presented[0].kind, OutcomeKind::delivered);
    EXPECT_FALSE(w.form()->busy());
    EXPECT_FALSE(w.root.canvas()->paused());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The window system's close request (the title bar's close button), during a send to a
// device that takes no connection: the window goes at once, no box follows, no POST is made,
// and the send's thread has ended by the time the window is destroyed.
TEST(SetupForm, ClosingTheWindowDuringASendEndsItWithoutABox) {
    fake::FakeUdpResponder udp;
    fake::FakeHttpServer http;
    http.stall_connections(10s);
    const auto endpoints = fake::loopback_endpoints(udp.port(), http.port());
    // Set on the send's thread and read on the GUI thread, hence atomic.
    std::atomic<bool> returned{false};
    // Captures by reference, so endpoints and returned are declared before the window and still
    // exist while a send is ending.
    auto w = std::make_unique<RecordingWindow>([&](const DeviceSettings& s, std::stop_token stop) {
        auto outcome = send_to_device(s, endpoints, std::move(stop));
        // Reached when send_to_device() has returned. Together with the check after the reset it
        // shows that the send finished and was not merely abandoned.
        returned = true;
        return outcome;
    });
    w->root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w->root));
    for (const char* name : {"entry_ssid", "entry_pass", "entry_wallet", "entry_server"}) {
        part<QLineEdit>(w->form(), name)->setText(QStringLiteral("x"));
    }
    QTest::mousePress(part<OvalButton>(w->form(), "send_btn"), Qt::LeftButton, {}, QPoint{65, 30});
    // The discovery datagram has arrived, so the send is past its check of the fields and on its
    // way to the POST. Closing earlier would test another stage.
    ASSERT_TRUE(wait_until([&] { return !udp.received().empty(); }));
    QTest::qWait(300);  // well into the POST's wait for the connection
    ASSERT_TRUE(w->form()->busy());

    // What the platform sends when the user closes the window.
    QCloseEvent close;
    // The event goes to the native window's object, where a platform's close request arrives, and
    // not to the widget directly. No event loop runs between this and the checks below, so the
    // form must drop its busy state during the close itself.
    QApplication::sendEvent(w->root.windowHandle(), &close);
    EXPECT_FALSE(w->root.isVisible()) << "the window goes at once";
    EXPECT_FALSE(w->form()->busy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    const auto start = testing::Clock::now();
    // Destroying the window waits for the send's thread. The connection is stalled for 10 s, so
    // finishing in under half a second means that the stop request was heeded and not that the
    // stall ran out.
    w.reset();
    EXPECT_LT(testing::seconds_since(start), 0.5) << "the send stops within its check interval";
    EXPECT_TRUE(returned);
    EXPECT_EQ(http.connections(), 0) << "no POST after the close";
}

// A device on loopback that takes the POST and answers it only when the test lets it (or
// after 10 s at the most), so that a test can act on the window while the send is held.
struct HeldDevice {
    // First, so that the server's thread has ended before they go.
    std::promise<void> release_promise;
    // Must follow release_promise, from which it is initialised. Once the promise is set the
    // future stays ready, so a later request does not wait.
    std::shared_future<void> released{release_promise.get_future().share()};
    std::atomic<bool> holding{false};
    // release() is called by a test and again by the destructor. A second set_value() on the same
    // promise would throw, so the call is made at most once.
    std::once_flag once;
    fake::FakeUdpResponder udp;
    fake::FakeHttpServer http;

    HeldDevice() {
        http.set_behaviour("/connect", fake::answer(200));
        // Runs for each request on the server's side. The flag is raised before the wait, so a
        // test that sees holding knows that the POST has arrived and has not yet been answered.
        http.set_on_request([this](const fake::RecordedRequest&) {
            holding = true;
            released.wait_for(10s);
        });
    }
    // Runs before the members are destroyed. A request still held is let go here, so the server
    // does not have to sit out the rest of the 10 s before it can stop.
    ~HeldDevice() { release(); }
    void release() {
        std::call_once(once, [this] { release_promise.set_value(); });
    }
    DeviceEndpoints endpoints() const { return fake::loopback_endpoints(udp.port(), http.port()); }
    SendOperation send() const {
        // Takes its own copy of the endpoints, so the operation does not refer back to this object
        // from the send's thread.
        return [endpoints = endpoints()](const DeviceSettings& s, std::stop_token stop) {
            return send_to_device(s, endpoints, std::move(stop));
        };
    }
};

// A missing accessibility interface counts as not busy. The check made while the send is held
// expects true, which shows that the interface exists.
bool form_is_busy_to_assistive_technology(SetupForm* form) {
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(form);
    return frame != nullptr && frame->state().busy;
}

// While a send is held at the device, every way of editing an entry is refused by the entry
// itself, the toggle and the button refuse to act, and the press's release reaches the button;
// the device gets the values typed before the press, and afterwards the form is as it was.
TEST(SetupForm, DuringASendNothingEditsTheEntriesAndTheDeviceGetsWhatWasTyped) {
    HeldDevice device;
    RecordingWindow w{device.send()};
    w.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.root));
    const char* names[] = {"entry_ssid", "entry_pass", "entry_wallet", "entry_server"};
    const QStringList typed{QStringLiteral("HomeNet"), QStringLiteral("s3cret"),
                            QStringLiteral("wallet-42"), QStringLiteral("http://pool")};
    std::vector<QLineEdit*> entries;
    for (int i = 0; i < 4; ++i) {
        entries.push_back(part<QLineEdit>(w.form(), names[i]));
        entries.back()->setText(typed[i]);
    }
    QLineEdit* ssid = entries[0];
    ssid->setFocus();
    // Puts the caret between "Home" and "Net". Neither end of the text would do, since a caret
    // moved there by a refused edit could go unnoticed.
    ssid->setCursorPosition(4);
    ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == ssid; }));
    // Each way of editing below brings its own text: PASTED, DROPPED, IME, A11Y and z. If one gets
    // through, the failed comparison shows which.
    QApplication::clipboard()->setText(QStringLiteral("PASTED"));
    auto* button = part<OvalButton>(w.form(), "send_btn");
    auto* eye = part<QToolButton>(w.form(), "eye_label");
    EXPECT_FALSE(form_is_busy_to_assistive_technology(w.form()));

    // What a screen reader reads out as it appears: a notification for each message.
    auto* sending = w.form()->findChild<QWidget*>(QStringLiteral("sending_notice"));
    auto* refused = w.form()->findChild<QWidget*>(QStringLiteral("refused_notice"));
    ASSERT_NE(sending, nullptr);
    ASSERT_NE(refused, nullptr);
    for (QWidget* notice : {sending, refused}) {
        QAccessibleInterface* said = QAccessible::queryAccessibleInterface(notice);
        ASSERT_NE(said, nullptr);
        EXPECT_EQ(said->role(), QAccessible::Notification);
        // Both notices exist before the send but are hidden. It is their appearing that a screen
        // reader reads out, so they must not be visible from the start.
        EXPECT_FALSE(notice->isVisible());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sending)->text(QAccessible::Name),
              QString::fromUtf8("Sending to the device…"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(refused)->text(QAccessible::Name),
              QStringLiteral("The password cannot be shown or hidden while sending to the device"));

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint{65, 30});
    // Checked with no event loop run in between: the form has to be busy by the time the press
    // returns, or a second press could slip in.
    ASSERT_TRUE(w.form()->busy());
    EXPECT_TRUE(sending->isVisible());
    EXPECT_FALSE(refused->isVisible());
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint{65, 30});
    EXPECT_FALSE(button->isDown()) << "the release reached the button";
    ASSERT_TRUE(wait_until([&] { return device.holding.load(); }, 5000));
    EXPECT_TRUE(form_is_busy_to_assistive_technology(w.form()));
    for (QLineEdit* entry : entries) {
        EXPECT_TRUE(entry->isReadOnly()) << entry->objectName().toStdString() << " during the send";
    }

    // The entry's own menu, and its Paste if it offers one.
    QContextMenuEvent menu_request{QContextMenuEvent::Mouse, QPoint{10, 5},
                                   ssid->mapToGlobal(QPoint{10, 5})};
    QApplication::sendEvent(ssid, &menu_request);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "the entry's menu opens, for copying";
    for (QAction* action : menu->actions()) {
        EXPECT_FALSE(action->text().startsWith(QStringLiteral("&Paste")))
            << "the menu of an entry that cannot change offers no Paste";
        if (action->text().startsWith(QStringLiteral("&Paste")) && action->isEnabled()) {
            action->trigger();
        }
    }
    // An open popup would take the mouse and key events meant for the widgets below.
    menu->close();
    // A drop of text on the wallet entry.
    QMimeData dropped;
    dropped.setText(QStringLiteral("DROPPED"));
    QLineEdit* wallet = entries[2];
    const QPoint at = wallet->rect().center();
    // A drop is a sequence in Qt: enter, move, then drop. All three are sent, so the entry gets
    // the chance to refuse at each stage as it would with a real drag.
    QDragEnterEvent enter{at, Qt::CopyAction, &dropped, Qt::LeftButton, {}};
    QApplication::sendEvent(wallet, &enter);
    QDragMoveEvent move{at, Qt::CopyAction, &dropped, Qt::LeftButton, {}};
    QApplication::sendEvent(wallet, &move);
    QDropEvent drop{QPointF{at}, Qt::CopyAction, &dropped, Qt::LeftButton, {}};
    QApplication::sendEvent(wallet, &drop);
    // An input method's commit on the server entry.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("IME"));
    QApplication::sendEvent(entries[3], &commit);
    // A screen reader's edit of the password.
    if (QAccessibleInterface* pass = QAccessible::queryAccessibleInterface(entries[1])) {
        // Assistive technology has two routes to change text: replacing the whole value and
        // inserting at a position. Neither passes through key events, so refusing keys would not
        // stop them. The second is tried if the entry offers that interface.
        pass->setText(QAccessible::Value, QStringLiteral("A11Y"));
        if (QAccessibleEditableTextInterface* editable = pass->editableTextInterface()) {
            editable->insertText(0, QStringLiteral("A11Y"));
        }
    }
    // Keys, a paste by key, and the reveal toggle by press and by its shortcut.
    QTest::keyClicks(ssid, QStringLiteral("z"));
    QTest::keyClick(ssid, Qt::Key_V, Qt::ControlModifier);
    QTest::mousePress(eye, Qt::LeftButton);
    QTest::mouseRelease(eye, Qt::LeftButton);
    QTest::keyClick(ssid, Qt::Key_P, Qt::AltModifier);
    // Gives any edit that was put off the chance to land before the texts are compared.
    QApplication::processEvents();

    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[static_cast<std::size_t>(i)]->text(), typed[i]) << names[i];
    }
    EXPECT_EQ(entries[1]->echoMode(), QLineEdit::Password) << "the toggle refused";
    EXPECT_FALSE(eye->isChecked());
    EXPECT_TRUE(refused->isVisible()) << "and said why";
    // (The window's own focus: the closed menu's window may still hold the activation.)
    EXPECT_EQ(w.root.focusWidget(), ssid) << "the focus stays";
    EXPECT_EQ(ssid->cursorPosition(), 4) << "and the caret";
    ASSERT_TRUE(w.form()->busy());

    // Until here the device has held the POST, so all the attempts above fell within one send.
    // From now on the answer may arrive.
    device.release();
    ASSERT_TRUE(wait_until([&] { return !w.form()->busy(); }, 10000));
    ASSERT_EQ(w.presented.size(), 1U);
    EXPECT_EQ(w.presented[0].kind, OutcomeKind::delivered);
    const auto requests = device.http.requests();
    ASSERT_EQ(requests.size(), 1U) << "one POST, whatever was pressed meanwhile";
    const auto fields = fake::form_decode(requests[0].body);
    ASSERT_TRUE(fields.has_value());
    // Compares the decoded pairs as a list, so the order of the fields counts as well as their
    // values.
    EXPECT_EQ(*fields, (std::vector<std::pair<std::string, std::string>>{
                           {"ssid", "HomeNet"}, {"pass", "s3cret"}, {"wallet", "wallet-42"},
                           {"server", "http://pool"}}));

    // After the send: the button is up, the entries take typing again, the form is not busy.
    EXPECT_FALSE(button->isDown());
    EXPECT_FALSE(sending->isVisible());
    EXPECT_FALSE(refused->isVisible());
    EXPECT_FALSE(form_is_busy_to_assistive_technology(w.form()));
    for (QLineEdit* entry : entries) {
        EXPECT_FALSE(entry->isReadOnly());
    }
    // The caret still stands at 4. Without moving it to the end the typed character would give
    // "Home!Net" and not "HomeNet!". The false means that nothing is selected on the way.
    ssid->end(false);
    QTest::keyClicks(ssid, QStringLiteral("!"));
    EXPECT_EQ(ssid->text(), QStringLiteral("HomeNet!"));
    QTest::mousePress(eye, Qt::LeftButton);
    EXPECT_EQ(entries[1]->echoMode(), QLineEdit::Normal) << "the toggle acts again";
}

// The window destroyed while a send is held at the device, with no close event first (the end
// of a session, QCoreApplication::quit(), a test): nothing of it is touched afterwards (ASan
// watches), and the GUI thread waits no longer than the send's stop check.
TEST(SetupForm, DestroyingTheWindowDuringASendIsSafeAndQuick) {
    HeldDevice device;
    auto w = std::make_unique<RecordingWindow>(device.send());
    w->root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w->root));
    for (const char* name : {"entry_ssid", "entry_pass", "entry_wallet", "entry_server"}) {
        part<QLineEdit>(w->form(), name)->setText(QStringLiteral("x"));
    }
    QTest::mousePress(part<OvalButton>(w->form(), "send_btn"), Qt::LeftButton, {}, QPoint{65, 30});
    ASSERT_TRUE(wait_until([&] { return device.holding.load(); }, 5000));
    ASSERT_TRUE(w->form()->busy());

    const auto start = testing::Clock::now();
    // The device is still holding the request at this point and would do so for up to 10 s, so a
    // quick return shows that the send stopped by itself.
    w.reset();
    EXPECT_LT(testing::seconds_since(start), 0.5) << "the send stops within its check interval";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Runs whatever the send or the form had queued. An event that still referred to the destroyed
    // window would be delivered here.
    QApplication::processEvents();
}

// A send that throws is still an outcome: a "Connection failed" box with its words, and the
// window takes input again.
TEST(SetupForm, ASendThatThrowsShowsConnectionFailedAndTheWindowGoesOn) {
    // The return type must be written out: the body only throws, so it would be deduced as void
    // and not fit a send operation.
    RecordingWindow w{[](const DeviceSettings&, std::stop_token) -> SendOutcome {
        throw std::runtime_error("out of sockets");
    }};
    w.root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.root));
    w.press_send();
    ASSERT_EQ(w.presented.size(), 1U);
    EXPECT_EQ(w.presented[0], connection_failed_outcome("out of sockets"));
    EXPECT_EQ(w.presented[0].message, "Connection failed:\nout of sockets");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    auto* ssid = part<QLineEdit>(w.form(), "entry_ssid");
    QTest::keyClicks(ssid, QStringLiteral("typed"));
    EXPECT_EQ(ssid->text(), QStringLiteral("typed")) << "the window takes input again";
    // The operation throws again, so this second outcome shows that the first exception did not
    // end the ability to send.
    w.press_send();
    EXPECT_EQ(w.presented.size(), 2U) << "and sends again";
}

// Uses the real send and the real presenter with all four entries left empty. The fakes are there
// to prove a negative: nothing may arrive at them.
TEST(SetupForm, EmptyFieldsShowTheRealErrorBoxAtOnce) {
    fake::FakeUdpResponder device;
    fake::FakeHttpServer http;
    const auto endpoints = fake::loopback_endpoints(device.port(), http.port());
    MainWindow root{FormImages{solid("#101010"), solid("#00ff00")},
                    [endpoints](const DeviceSettings& s, std::stop_token stop) {
        return send_to_device(s, endpoints, std::move(stop));
    },
                    present_in_message_box, std::make_unique<testing::ScriptedRandom>()};
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Registered before the press, because the box can only be read while it is up and nothing
    // after the press is sure to run during that time.
    testing::when_box_shows([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
    });
    const auto start = testing::Clock::now();
    QTest::mousePress(part<OvalButton>(root.form(), "send_btn"), Qt::LeftButton, {}, QPoint{65, 30});
    // The title starts empty and is filled by the callback, so it doubles as the sign that the box
    // has been seen.
    ASSERT_TRUE(wait_until([&] { return !title.isEmpty(); }));
    EXPECT_LT(testing::seconds_since(start), 0.5);
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(text, QStringLiteral("Please fill in all fields"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    // No discovery datagram was sent either, so the fields are checked before any network traffic.
    EXPECT_TRUE(device.received().empty());
}

bool has_details_button(const QMessageBox* box) {
    const auto buttons = box->findChildren<QAbstractButton*>();
    // QMessageBox adds this button itself when it has a detailed text. Matching the beginning of
    // the label leaves out its trailing dots.
    return std::any_of(buttons.begin(), buttons.end(), [](const QAbstractButton* b) {
        return b->text().startsWith(QStringLiteral("Show Details"));
    });
}

TEST(SetupForm, TheRealSuccessBoxIsAnInformationBox) {
    FormFixture f;
    f.root->show();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    // These two start with values that the checks below reject, so the test fails if the callback
    // never ran.
    QString details = QStringLiteral("unread");
    bool details_button = true;
    testing::when_box_shows([&](QMessageBox* box) {
        icon = box->icon();
        text = box->text();
        details = box->detailedText();
        details_button = has_details_button(box);
    });
    // Even with a record, a delivery is told in its message alone.
    SendOutcome delivered = delivered_outcome();
    delivered.record.steps.push_back(
        {std::chrono::milliseconds{3}, DoneStep{OutcomeKind::delivered, "192.168.4.1"}});
    // Called directly, with no send before it. The checks follow at once because the callback has
    // filled the variables by the time the call returns.
    present_in_message_box(f.root.get(), delivered);
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(text, QStringLiteral("The information has been sent and the device will be reset."));
    EXPECT_EQ(details, QString{});
    EXPECT_FALSE(details_button);
}

// Destroys the parent window from a timer while present_in_message_box() is still on the stack.
// The call has to come back without touching the window, both for a success and for an error box.
TEST(SetupForm, TheWindowMayGoWhileAnOutcomeBoxIsUp) {
    for (const SendOutcome& outcome : {delivered_outcome(), device_not_found_outcome()}) {
        FormFixture f;
        f.root->show();
        bool was_up = false;
        // Instead of closing the box, the window goes (as when an embedding program ends it).
        auto* watch = new QTimer;
        QObject::connect(watch, &QTimer::timeout, [&, watch] {
            // Polls every 10 ms until a message box is the active modal widget, so the window is
            // not destroyed before the box is really up.
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr) {
                was_up = true;
                watch->deleteLater();
                f.root.reset();
            }
        });
        watch->start(10);
        // Taken before the call, as f.root is emptied during it. A QPointer turns null when its
        // widget is destroyed, which shows that the window itself has gone.
        QPointer<QWidget> root{f.root.get()};
        present_in_message_box(f.root.get(), outcome);
        EXPECT_TRUE(was_up);
        EXPECT_TRUE(root.isNull());
    }
}

// Each error box of a send keeps its title and message and carries the send's record behind
// "Show Details…"; a missing value sent nothing and has no details.
struct ErrorBoxCase {
    const char* name;
    SendOutcome outcome;
    const char* message;
    bool details;
    friend void PrintTo(const ErrorBoxCase& row, std::ostream* out) { *out << row.name; }
};

SendOutcome with_record(SendOutcome outcome, const std::string& device) {
    using std::chrono::milliseconds;
    outcome.record.steps = {
        {milliseconds{0}, InterfaceStep{"Wi-Fi", 0xc0a80402U, 0xffffff00U, true, false, true}},
        {milliseconds{1}, ProbeStep{"255.255.255.255", 41234, true}},
        {milliseconds{1003},
         PostStep{"http://192.168.4.1/connect", outcome.kind == OutcomeKind::device_refused, 500,
                  "Connection reset by peer"}},
        {milliseconds{1004}, DoneStep{outcome.kind, device}}};
    return outcome;
}

class ErrorBox : public ::testing::TestWithParam<ErrorBoxCase> {};

// Takes all its measurements inside the callback, while the box and its pane exist, and judges
// them after the call has returned. The starting values are ones that the checks for a box with
// details would reject.
TEST_P(ErrorBox, KeepsItsWordsAndHasTheRecordBehindShowDetails) {
    const ErrorBoxCase& row = GetParam();
    FormFixture f;
    f.root->show();
    QString title;
    QString text;
    QString details;
    bool details_button = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The pane's font, the width it keeps in characters, the lines it shows, and where a
    // step's second line starts.
    bool fixed_pitch = false;
    QString family;
    int columns = 0;
    int lines = 0;
    qreal step_indent = -1;
    QString shown;
    // Reachable and read: Tab reaches the pane, it is named, and opening it puts the focus in
    // it with the caret on its first line.
    bool tab_reaches = false;
    QString pane_name;
    bool focused_on_open = false;
    int caret_line = -1;
    testing::when_box_shows([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        details = box->detailedText();
        details_button = has_details_button(box);
        // The pane is found only in a box with a detailed text. Without it the measurements keep
        // their starting values, which the branch for a row without details does not look at.
        if (const auto* view = box->findChild<QTextEdit*>()) {
            const QFontMetrics metrics{view->font()};
            fixed_pitch = QFontInfo{view->font()}.fixedPitch();
            family = view->font().family();
            // Divides the pane's minimum width by the width of a "0", which gives columns of text.
            // This is exact for a fixed-pitch font, where all characters have that width.
            columns = view->minimumWidth() / metrics.horizontalAdvance(QLatin1Char('0'));
            lines = view->height() / metrics.lineSpacing();
            const QTextBlock step = view->document()->findBlockByNumber(2);
            // Looks for a hanging indent: a left margin cancelled by an equal negative first-line
            // indent. A margin of 11 characters with an indent of -11 starts the step at column 0
            // and its continuation at column 11, and gives 11. If the two do not cancel, the
            // result is -1.
            step_indent =
                step.blockFormat().leftMargin() + step.blockFormat().textIndent() == 0
                    ? step.blockFormat().leftMargin() / metrics.horizontalAdvance(QLatin1Char('0'))
                    : -1;
            shown = view->toPlainText();
        }
        if (auto* view = box->findChild<QTextEdit*>()) {
            tab_reaches = (view->focusPolicy() & Qt::TabFocus) != 0 && view->tabChangesFocus();
            if (QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(view)) {
                pane_name = pane->text(QAccessible::Name);
            }
            // Opens the pane the way a user would, through the button. The focus and the caret are
            // read after this, since they depend on the opening.
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().startsWith(QStringLiteral("Show Details"))) {
                    button->click();
                }
            }
            // Showing the pane and moving the focus may take a turn of the event loop, so the
            // state is read after one.
            QApplication::processEvents();
            focused_on_open = view->isVisible() && box->focusWidget() == view;
            caret_line = view->textCursor().blockNumber();
        }
    });
    present_in_message_box(f.root.get(), row.outcome);
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(text, QString::fromUtf8(row.message));
    EXPECT_EQ(icon, QMessageBox::Critical);
    if (row.details) {
        EXPECT_EQ(details, QString::fromStdString(record_text(row.outcome.record)));
        EXPECT_TRUE(details.contains(QStringLiteral("  POST http://192.168.4.1/connect: ")))
            << details.toStdString();
        EXPECT_EQ(shown, details);
        EXPECT_EQ(family, QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        // Qt's offscreen platform under wine finds no font at all, fixed-pitch or not; there
        // the pane has the family asked for, and the rest is for a real font database.
        if (QFontInfo{QFontDatabase::systemFont(QFontDatabase::FixedFont)}.fixedPitch()) {
            EXPECT_TRUE(fixed_pitch) << "the times line up in a column";
            EXPECT_GE(columns, 80);
        }
        // Twelve lines or more must be visible at once, so a typical record can be read without
        // much scrolling.
        EXPECT_GE(lines, 12);
        EXPECT_EQ(step_indent, 11) << "a long step goes on clear of the time column";
        EXPECT_TRUE(tab_reaches);
        EXPECT_EQ(pane_name, QStringLiteral("Details"));
        EXPECT_TRUE(focused_on_open);
        EXPECT_EQ(caret_line, 0);
    } else {
        EXPECT_EQ(details, QString{});
    }
    EXPECT_EQ(details_button, row.details);
}

// The missing-fields row is given a full record as well. Its box must still have no details, which
// shows that the presenter decides by the kind of outcome and not by whether the record is empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorBox,
    ::testing::Values(
        ErrorBoxCase{"device_not_found", with_record(device_not_found_outcome(), ""),
                     "Device not found. Make sure you are connected to ZINTH's Wi-Fi.", true},
        ErrorBoxCase{"device_refused", with_record(device_refused_outcome(500), "192.168.4.1"),
                     "Device response: 500", true},
        ErrorBoxCase{
            "connection_failed",
            with_record(connection_failed_outcome("Connection reset by peer"), "192.168.4.1"),
            "Connection failed:\nConnection reset by peer", true},
        ErrorBoxCase{"missing_fields", with_record(missing_fields_outcome(), ""),
                     "Please fill in all fields", false}),
    testing::RowName{});

// Runs the whole path with real parts: typed values, discovery without a reply, the fallback
// turned down, and the resulting box with its record. The pieces of text checked at the end come
// from the send and not from a prepared record.
TEST(SetupForm, TheRealNotFoundBoxKeepsItsWordsAndHasTheRecordBehindShowDetails) {
    // With an empty list of replies the probe is received but never answered, so the send has to
    // run through its whole wait.
    fake::FakeUdpResponder silent{{.replies = {}}};
    const fake::ClosedTcpPort closed;
    auto endpoints = fake::loopback_endpoints(silent.port(), closed.port());
    // Still on the home network: no link of this computer holds the fallback address.
    endpoints.interfaces = [] {
        return std::vector<NetworkInterface>{
            {.name = "Wi-Fi",
             .address = ipv4_from_text("10.99.1.20").value_or(0),
             .netmask = 0xffffff00U,
             .up = true,
             .running = true}};
    };
    // Guards outcome, which the send writes on its own thread and the test reads on the GUI
    // thread.
    std::mutex mutex;
    std::optional<SendOutcome> outcome;
    MainWindow root{FormImages{solid("#101010"), solid("#00ff00")},
                    [&](const DeviceSettings& s, std::stop_token stop) {
                        auto sent = send_to_device(s, endpoints, std::move(stop));
                        const std::lock_guard lock{mutex};
                        // Keeps a copy, so that the details in the box can be compared with the
                        // record of this very send, whose times differ from run to run.
                        outcome = sent;
                        return sent;
                    },
                    present_in_message_box, std::make_unique<testing::ScriptedRandom>()};
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    // Unusual words, so that finding one in the details could not be a coincidence. The last loop
    // uses them to show that the record reveals none of the typed values, the password included.
    const QString typed[] = {QStringLiteral("ssid-Quokka7"), QStringLiteral("pw-Xylophone9"),
                             QStringLiteral("wallet-Narwhal3"),
                             QStringLiteral("http://server-Okapi5.example/")};
    const char* entries[] = {"entry_ssid", "entry_pass", "entry_wallet", "entry_server"};
    for (int n = 0; n < 4; ++n) {
        part<QLineEdit>(root.form(), entries[n])->setText(typed[n]);
    }

    QString title;
    QString text;
    QString details;
    QString copied;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hidden_at_first = false;
    bool details_button = false;
    bool read_only = false;
    testing::when_box_shows([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        details = box->detailedText();
        details_button = has_details_button(box);
        if (auto* view = box->findChild<QTextEdit*>()) {
            hidden_at_first = !view->isVisible();
            // Not editable, but selectable with the mouse, which is what lets a user copy part of
            // the text.
            read_only = view->isReadOnly() &&
                        (view->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
            view->selectAll();
            view->copy();
            copied = QGuiApplication::clipboard()->text();
        }
    });
    QTest::mousePress(part<OvalButton>(root.form(), "send_btn"), Qt::LeftButton, {},
                      QPoint{65, 30});
    // Allows far more than the 1000 ms that the unanswered probe takes, since the box appears only
    // after that wait.
    ASSERT_TRUE(wait_until([&] { return !title.isEmpty(); }, 10000));

    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(text,
              QStringLiteral("Device not found. Make sure you are connected to ZINTH's Wi-Fi."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    {
        const std::lock_guard lock{mutex};
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(details, QString::fromStdString(record_text(outcome->record)));
    }
    EXPECT_TRUE(details.startsWith(QStringLiteral(
        "This computer is not on the device's network: it is on Wi-Fi 10.99.1.20/24.\n\n")))
        << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("  network Wi-Fi 10.99.1.20/24, up\n")));
    EXPECT_TRUE(details.contains(QStringLiteral("  no reply within 1000 ms\n")));
    EXPECT_TRUE(details.contains(QStringLiteral(
        "  fallback 127.0.0.1 not tried: no link of this computer holds 127.0.0.1\n")));
    EXPECT_TRUE(details.endsWith(QStringLiteral("  done: device not found\n")));
    for (const QString& value : typed) {
        EXPECT_FALSE(details.contains(value)) << value.toStdString();
    }
    EXPECT_TRUE(details_button);
    EXPECT_TRUE(hidden_at_first) << "until Show Details is pressed";
    EXPECT_TRUE(read_only);
    // Trimmed on both sides because copying from a text widget need not keep the final line break.
    EXPECT_EQ(copied.trimmed(), details.trimmed()) << "the details can be copied";
}

TEST(SetupForm, StaysCentredAtItsNaturalSizeWhenTheWindowIsResized) {
    FormFixture f;
    f.root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.root.get()));
    // Read once before any resizing. Each later size is compared with this one, so the form may
    // neither stretch in a large window nor shrink in a small one.
    const QSize natural = f.form()->sizeHint();
    // Two windows larger than the form and one smaller. The small one must come last, as the check
    // after the loop looks at the position it leaves behind.
    for (const QSize size : {QSize{800, 700}, QSize{1920, 1080}, QSize{240, 257}}) {
        f.root->resize(size);
        ASSERT_TRUE(wait_until([&] { return f.root->size() == size; }));
        const QRect frame = f.form()->geometry();
        EXPECT_EQ(frame.size(), natural) << size.width();
        // One pixel of difference is allowed in each direction: when the spare width or height is
        // odd, the form cannot be centred exactly on whole pixels.
        EXPECT_LE(std::abs(frame.center().x() - f.root->rect().center().x()), 1);
        EXPECT_LE(std::abs(frame.center().y() - f.root->rect().center().y()), 1);
        EXPECT_EQ(f.root->canvas()->geometry(), f.root->rect());
    }
    // A form wider than the window and still centred starts left of the edge. A form 340 wide in a
    // window of 240, for example, would start at -50 and lose 50 pixels on either side.
    EXPECT_LT(f.form()->geometry().x(), 0) << "a small window cuts the form off";
}

}  // namespace
}  // namespace zinth
