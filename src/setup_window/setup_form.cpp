#include "setup_window/setup_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "setup_window/style.h"
#include "setup_window/theme.h"

namespace zinth {

namespace {

constexpr int kEntryBorder = 2;
constexpr int kEntryPadding = 2;

QString label_style(std::string_view color) {
    return QStringLiteral("color: %1; background-color: %2;")
        .arg(to_qstring(color), to_qstring(theme::bg_color));
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// Shows the wait cursor while the window cannot respond.
class BusyCursor {
  public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

void present_in_message_box(QWidget* parent, const SendOutcome& outcome) {
    const QString title = QString::fromStdString(outcome.title);
    const QString message = QString::fromStdString(outcome.message);
    if (outcome.kind == OutcomeKind::delivered) {
        QMessageBox::information(parent, title, message);
    } else {
        QMessageBox::critical(parent, title, message);
    }
}

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent, std::function<void()> on_press)
    : QLabel(text, parent), on_press_(std::move(on_press)) {}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && on_press_) {
        on_press_();
    } else {
        QLabel::mousePressEvent(event);
    }
}

QLabel* create_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(theme_font(theme::font_small));
    label->setStyleSheet(label_style(theme::fg_color));
    return label;
}

QLineEdit* create_entry(QWidget* parent, std::optional<QChar> show, int chars) {
    auto* entry = new QLineEdit(parent);
    entry->setFont(theme_font(theme::font_small));
    QString sheet = QStringLiteral(
                        "QLineEdit { background-color: %1; color: %2; border: %3px solid %4;"
                        " padding: 0px %5px; selection-background-color: %4;"
                        " selection-color: %6;")
                        .arg(to_qstring(theme::entry_bg), to_qstring(theme::white))
                        .arg(kEntryBorder)
                        .arg(to_qstring(theme::entry_border))
                        .arg(kEntryPadding)
                        .arg(to_qstring(theme::bg_color));
    if (show) {
        sheet += QStringLiteral(" lineedit-password-character: %1;")
                     .arg(static_cast<int>(show->unicode()));
    }
    entry->setStyleSheet(sheet + QStringLiteral(" }"));
    if (show) {
        // The entry reads its mask character from its style when the echo mode is set.
        entry->ensurePolished();
        entry->setEchoMode(QLineEdit::Password);
    }
    const int text_width = entry->fontMetrics().averageCharWidth() * chars;
    entry->setFixedWidth(text_width + 2 * (kEntryBorder + kEntryPadding) + 2);
    return entry;
}

void build_setup_form(SetupForm& form, QWidget* root) {
    form.frame = new QWidget(root);
    fill_background(form.frame, theme::bg_color);

    auto* column = new QVBoxLayout(form.frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Each element has its margin both above and below; neighbouring margins add up.
    auto add = [column](QWidget* widget, int margin) {
        column->addSpacing(margin);
        column->addWidget(widget, 0, Qt::AlignHCenter);
        column->addSpacing(margin);
    };

    form.logo_label = new QLabel(form.frame);
    form.logo_label->setPixmap(form.images.dragon_black_photo);
    form.logo_label->setStyleSheet(label_style(theme::bg_color));
    form.logo_label->setAccessibleName(QStringLiteral("ZINTH logo"));
    add(form.logo_label, 10);

    form.banner_label = new QLabel(QString::fromUtf8("\U0001FA99 ZINTH COIN"), form.frame);
    form.banner_label->setFont(theme_font(theme::font_large, true));
    form.banner_label->setStyleSheet(label_style(theme::banner_color));
    add(form.banner_label, 10);

    // A label, then a standard entry under it; the entry's accessible name is its role.
    auto labelled_entry = [&](const QString& label, const QString& name) {
        add(create_label(label, form.frame), 0);
        QLineEdit* entry = create_entry(form.frame);
        entry->setAccessibleName(name);
        add(entry, 5);
        return entry;
    };

    form.entry_ssid = labelled_entry(QStringLiteral("SSID :"), QStringLiteral("SSID"));

    add(create_label(QStringLiteral("PASSWORD :"), form.frame), 0);
    form.pass_frame = new QWidget(form.frame);
    auto* row = new QHBoxLayout(form.pass_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    form.entry_pass = create_entry(form.pass_frame, QChar{mask_character}, 24);
    form.entry_pass->setAccessibleName(QStringLiteral("Password"));
    row->addWidget(form.entry_pass);
    row->addSpacing(5);
    form.eye_label = new ClickableLabel(to_qstring(masked_glyph), form.pass_frame,
                                        [&form] { toggle_password(form); });
    form.eye_label->setFont(theme_font(theme::font_medium));
    form.eye_label->setStyleSheet(label_style(theme::fg_color));
    form.eye_label->setCursor(Qt::PointingHandCursor);
    form.eye_label->setAccessibleName(QStringLiteral("Show password"));
    row->addWidget(form.eye_label);
    add(form.pass_frame, 5);

    form.entry_wallet = labelled_entry(QStringLiteral("Wallet ID:"), QStringLiteral("Wallet ID"));
    form.entry_server = labelled_entry(QStringLiteral("Server URL:"), QStringLiteral("Server URL"));

    form.send_btn = create_oval_button(form.frame, QStringLiteral("Send to device"),
                                       [&form] { send_action(form); });
    add(form.send_btn, 20);

    QWidget::setTabOrder(form.entry_ssid, form.entry_pass);
    QWidget::setTabOrder(form.entry_pass, form.entry_wallet);
    QWidget::setTabOrder(form.entry_wallet, form.entry_server);
    form.frame->adjustSize();
}

void toggle_password(SetupForm& form) {
    if (form.entry_pass->echoMode() == QLineEdit::Normal) {
        form.entry_pass->setEchoMode(QLineEdit::Password);
        form.eye_label->setText(to_qstring(masked_glyph));
        form.eye_label->setAccessibleName(QStringLiteral("Show password"));
    } else {
        form.entry_pass->setEchoMode(QLineEdit::Normal);
        form.eye_label->setText(to_qstring(shown_glyph));
        form.eye_label->setAccessibleName(QStringLiteral("Hide password"));
    }
}

void send_action(SetupForm& form) {
    const DeviceSettings settings{utf8(form.entry_ssid->text()), utf8(form.entry_pass->text()),
                                  utf8(form.entry_wallet->text()), utf8(form.entry_server->text())};
    SendOutcome outcome = [&] {
        const BusyCursor busy;
        return form.send(settings);
    }();
    show_outcome(form, outcome);
}

void show_outcome(SetupForm& form, const SendOutcome& outcome) {
    if (outcome.kind == OutcomeKind::delivered) {
        form.logo_label->setPixmap(form.images.dragon_green_photo);
    }
    form.present(form.frame->window(), outcome);
}

}  // namespace zinth
