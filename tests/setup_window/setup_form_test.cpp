#include "setup_window/setup_form.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "fake_device/fake_device.h"
#include "support/test_support.h"
#include "provisioning/send.h"
#include "support/qt_test_support.h"
#include "support/scripted_random.h"
#include "setup_window/main_window.h"

namespace zinth {
namespace {

QPixmap solid(const char* color) {
    QPixmap p{150, 150};
    p.fill(QColor{color});
    return p;
}

struct Presented {
    SendOutcome outcome;
    bool logo_was_green = false;
};

// A main window whose sends and message boxes the test controls.
struct FormFixture {
    std::vector<DeviceSettings> sent;
    std::vector<Presented> presented;
    std::vector<SendOutcome> answers;  // what the next sends return, in order
    std::unique_ptr<MainWindow> root;

    FormFixture() {
        root = std::make_unique<MainWindow>(
            FormImages{solid("#101010"), solid("#00ff00")},
            [this](const DeviceSettings& s) {
                sent.push_back(s);
                SendOutcome next = answers.front();
                answers.erase(answers.begin());
                return next;
            },
            [this](QWidget*, const SendOutcome& o) {
                presented.push_back({o, logo_is_green()});
            },
            std::make_unique<testing::ScriptedRandom>());
    }

    SetupForm& form() { return root->form(); }
    bool logo_is_green() {
        return form().logo_label->pixmap().toImage().pixelColor(5, 5) == QColor("#00ff00");
    }
    void fill(const QString& ssid, const QString& pass, const QString& wallet,
              const QString& server) {
        form().entry_ssid->setText(ssid);
        form().entry_pass->setText(pass);
        form().entry_wallet->setText(wallet);
        form().entry_server->setText(server);
    }
    void press_send() { QTest::mousePress(form().send_btn, Qt::LeftButton, {}, QPoint{65, 30}); }
};

TEST(SetupForm, StacksTheElementsWithTheirTextsAndLooks) {
    FormFixture f;
    auto* column = qobject_cast<QVBoxLayout*>(f.form().frame->layout());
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
            gap += item->spacerItem()->sizeHint().height();
        }
    }
    ASSERT_EQ(order.size(), 11U);
    EXPECT_EQ(order[0], f.form().logo_label);
    EXPECT_EQ(order[1], f.form().banner_label);
    EXPECT_EQ(order[3], f.form().entry_ssid);
    EXPECT_EQ(order[5], f.form().pass_frame);
    EXPECT_EQ(order[7], f.form().entry_wallet);
    EXPECT_EQ(order[9], f.form().entry_server);
    EXPECT_EQ(order[10], f.form().send_btn);
    // margins above and below each element, added where two meet
    EXPECT_EQ(gaps, (std::vector<int>{10, 20, 10, 5, 5, 5, 5, 5, 5, 5, 25}));

    const QStringList labels{QStringLiteral("SSID :"), QStringLiteral("PASSWORD :"),
                             QStringLiteral("Wallet ID:"), QStringLiteral("Server URL:")};
    for (int i = 0; i < labels.size(); ++i) {
        auto* label = qobject_cast<QLabel*>(order[static_cast<std::size_t>(2 + 2 * i)]);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), labels[i]);
        EXPECT_EQ(label->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(label->font().pointSize(), 12);
    }
    EXPECT_EQ(f.form().banner_label->text(), QString::fromUtf8("\U0001FA99 ZINTH COIN"));
    EXPECT_EQ(f.form().banner_label->font().pointSize(), 20);
    EXPECT_TRUE(f.form().banner_label->font().bold());
    EXPECT_EQ(f.form().eye_label->text(), QString::fromUtf8("￣﹃￣"));
    EXPECT_EQ(f.form().eye_label->font().pointSize(), 14);
    EXPECT_EQ(f.form().eye_label->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(f.form().send_btn->text(), QStringLiteral("Send to device"));
    EXPECT_EQ(f.form().logo_label->pixmap().size(), QSize(150, 150));
    EXPECT_EQ(f.root->windowTitle(), QStringLiteral("ZINTH Device Setup"));
    EXPECT_EQ(f.root->size(), QSize(500, 500));

    // Entries are 30 average characters wide, the password entry 24.
    const int ssid = f.form().entry_ssid->width();
    EXPECT_EQ(f.form().entry_wallet->width(), ssid);
    EXPECT_EQ(f.form().entry_server->width(), ssid);
    const int char_width = f.form().entry_ssid->fontMetrics().averageCharWidth();
    EXPECT_EQ(ssid - f.form().entry_pass->width(), 6 * char_width);
    EXPECT_GE(ssid, 30 * char_width);
}

TEST(SetupForm, EntriesShowWhiteTextOnDarkWithAnAmberBorder) {
    FormFixture f;
    f.root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.root.get()));
    const QImage entry = testing::grab(f.form().entry_ssid);
    EXPECT_EQ(entry.pixelColor(0, entry.height() / 2), QColor("#ffcc00"));
    EXPECT_EQ(entry.pixelColor(1, entry.height() / 2), QColor("#ffcc00"));
    EXPECT_EQ(entry.pixelColor(entry.width() / 2, entry.height() / 2), QColor("#1a1a1a"));
    EXPECT_EQ(f.form().entry_ssid->palette().color(QPalette::Text), QColor("white"));
}

TEST(SetupForm, MasksThePasswordWithStarsAndTogglesIt) {
    FormFixture f;
    f.form().entry_pass->setText(QStringLiteral("p@ss"));
    EXPECT_EQ(f.form().entry_pass->displayText(), QStringLiteral("****"));

    QTest::mousePress(f.form().eye_label, Qt::LeftButton);
    EXPECT_EQ(f.form().entry_pass->displayText(), QStringLiteral("p@ss"));
    EXPECT_EQ(f.form().eye_label->text(), QString::fromUtf8("★‿★"));

    QTest::mousePress(f.form().eye_label, Qt::LeftButton);
    EXPECT_EQ(f.form().entry_pass->displayText(), QStringLiteral("****"));
    EXPECT_EQ(f.form().eye_label->text(), QString::fromUtf8("￣﹃￣"));
    EXPECT_EQ(f.form().entry_pass->text(), QStringLiteral("p@ss"));
}

TEST(SetupForm, TabWalksTheFourEntriesInOrder) {
    FormFixture f;
    f.root->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.root.get()));
    f.form().entry_ssid->setFocus();
    const std::vector<QWidget*> expected{f.form().entry_pass, f.form().entry_wallet,
                                         f.form().entry_server};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

TEST(SetupForm, SendsTheTypedValuesAndTurnsTheLogoGreenBeforeTheSuccessBox) {
    FormFixture f;
    f.answers = {delivered_outcome(), device_not_found_outcome(), delivered_outcome()};
    const QString password = QString::fromUtf8(" p&=+% ü ");
    f.fill(QStringLiteral(" Home "), password, QStringLiteral("w1"), QStringLiteral("http://s"));
    f.form().entry_server->setFocus();
    EXPECT_FALSE(f.logo_is_green());

    f.press_send();
    ASSERT_EQ(f.sent.size(), 1U);
    EXPECT_EQ(f.sent[0], (DeviceSettings{" Home ", password.toStdString(), "w1", "http://s"}));
    ASSERT_EQ(f.presented.size(), 1U);
    EXPECT_EQ(f.presented[0].outcome, delivered_outcome());
    EXPECT_TRUE(f.presented[0].logo_was_green);

    f.press_send();  // a failure after a success leaves the logo green
    ASSERT_EQ(f.presented.size(), 2U);
    EXPECT_EQ(f.presented[1].outcome.kind, OutcomeKind::device_not_found);
    EXPECT_TRUE(f.logo_is_green());

    QTest::mousePress(f.form().eye_label, Qt::LeftButton);  // shown or masked, sent in full
    f.press_send();
    EXPECT_EQ(f.sent[2].password, password.toStdString());
    EXPECT_EQ(f.form().entry_ssid->text(), QStringLiteral(" Home ")) << "entries are kept";
    EXPECT_EQ(f.form().entry_pass->text(), password);
}

TEST(SetupForm, ShowsTheWaitCursorOnlyWhileSending) {
    FormFixture f;
    std::optional<Qt::CursorShape> during;
    f.form().send = [&](const DeviceSettings&) {
        if (QApplication::overrideCursor() != nullptr) {
            during = QApplication::overrideCursor()->shape();
        }
        return missing_fields_outcome();
    };
    f.press_send();
    EXPECT_EQ(during, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(SetupForm, EmptyFieldsShowTheRealErrorBoxAtOnce) {
    fake::FakeUdpResponder device;
    fake::FakeHttpServer http;
    const auto endpoints = fake::loopback_endpoints(device.port(), http.port());
    FormFixture f;
    f.form().send = [&](const DeviceSettings& s) { return send_to_device(s, endpoints); };
    f.form().present = present_in_message_box;
    f.root->show();

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    const auto start = testing::Clock::now();
    f.press_send();
    EXPECT_LT(testing::seconds_since(start), 0.5);
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(text, QStringLiteral("Please fill in all fields"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(device.received().empty());
}

TEST(SetupForm, TheRealSuccessBoxIsAnInformationBox) {
    FormFixture f;
    f.root->show();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        text = box->text();
        box->accept();
    });
    present_in_message_box(f.root.get(), delivered_outcome());
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(text, QStringLiteral("The information has been sent and the device will be reset."));
}

TEST(SetupForm, StaysCentredAtItsNaturalSizeWhenTheWindowIsResized) {
    FormFixture f;
    f.root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.root.get()));
    const QSize natural = f.form().frame->sizeHint();
    for (const QSize size : {QSize{800, 700}, QSize{1920, 1080}, QSize{240, 257}}) {
        f.root->resize(size);
        ASSERT_TRUE(testing::wait_until([&] { return f.root->size() == size; }));
        const QRect frame = f.form().frame->geometry();
        EXPECT_EQ(frame.size(), natural) << size.width();
        EXPECT_LE(std::abs(frame.center().x() - f.root->rect().center().x()), 1);
        EXPECT_LE(std::abs(frame.center().y() - f.root->rect().center().y()), 1);
        EXPECT_EQ(f.root->canvas()->geometry(), f.root->rect());
    }
    EXPECT_LT(f.form().frame->geometry().x(), 0) << "a small window cuts the form off";
}

}  // namespace
}  // namespace zinth
