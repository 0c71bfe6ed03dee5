#include "setup_window/setup_form.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QValidator>
#include <QVBoxLayout>

#include "provisioning/send_record.h"
#include "setup_window/theme.h"

namespace zinth {

namespace {

constexpr int kEntryBorder = 2;
constexpr int kEntryPadding = 2;
const QKeySequence kRevealShortcut{Qt::ALT | Qt::Key_P};

QString label_style(std::string_view color) {
    return QStringLiteral("color: %1; background-color: %2;")
        .arg(to_qstring(color), to_qstring(theme::bg_color));
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The form as assistive technology sees it: a plain container, busy while a send runs.
class FormAccessible final : public QAccessibleWidget {
  public:
    explicit FormAccessible(SetupForm* form) : QAccessibleWidget(form) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = static_cast<const SetupForm*>(widget())->busy();
        return state;
    }
};

// While a send is under way an entry holds the text it had at the press: a change that comes
// past read-only (an input method's commit, a screen reader's edit of the value) is turned
// back by the entry's own validation, the caret where it was.
class FrozenText final : public QValidator {
  public:
    explicit FrozenText(QLineEdit* entry)
        : QValidator(entry), text_(entry->text()), cursor_(entry->cursorPosition()) {}
    State validate(QString& input, int& pos) const override {
        if (input != text_) {
            input = text_;
            pos = cursor_;
        }
        return Acceptable;
    }

  private:
    QString text_;
    int cursor_;
};

// Qt's line edit puts the characters themselves in its text events (typed, erased, set),
// whatever its echo mode: for a masked entry they leave the program as mask characters, at the
// same places, so that a screen reader or any other client on the session never gets them.
void pass_masked(QAccessibleEvent* event);
QAccessible::UpdateHandler next_update_handler = nullptr;

void forward(QAccessibleEvent* event) {
    if (next_update_handler) {
        next_update_handler(event);
        return;
    }
    // Without a handler the event goes to the platform's bridge. The one installed is put
    // back, which is not this one when another was installed over it later.
    const QAccessible::UpdateHandler top = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(top);
}

QString masked(const QString& text) {
    return QString(text.size(), QChar{mask_character});
}

// Sends on `copy`, a masked copy of `original`, with the cursor where the original has it.
void forward_copy(QAccessibleTextCursorEvent&& copy, const QAccessibleTextCursorEvent& original) {
    copy.setCursorPosition(original.cursorPosition());
    forward(&copy);
}

void pass_masked(QAccessibleEvent* event) {
    auto* entry = qobject_cast<QLineEdit*>(event->object());
    if (!entry || entry->echoMode() == QLineEdit::Normal) {
        forward(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* typed = static_cast<QAccessibleTextInsertEvent*>(event);
        forward_copy(QAccessibleTextInsertEvent{entry, typed->changePosition(),
                                                masked(typed->textInserted())},
                     *typed);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto* erased = static_cast<QAccessibleTextRemoveEvent*>(event);
        forward_copy(QAccessibleTextRemoveEvent{entry, erased->changePosition(),
                                                masked(erased->textRemoved())},
                     *erased);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto* set = static_cast<QAccessibleTextUpdateEvent*>(event);
        forward_copy(QAccessibleTextUpdateEvent{entry, set->changePosition(),
                                                masked(set->textRemoved()),
                                                masked(set->textInserted())},
                     *set);
        return;
    }
    default:
        forward(event);
    }
}

// What the form says of itself to a screen reader, in a notification: one that appears is read
// out whatever has the focus. One for each message, so that a reader late to the first still
// reads the right words. It takes no room and paints nothing.
class Notice final : public QWidget {
  public:
    Notice(const char* name, std::string_view words, QWidget* parent) : QWidget(parent) {
        setObjectName(QString::fromLatin1(name));
        setAccessibleName(to_qstring(words));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 1, 1);
        hide();
    }
};

QAccessibleInterface* form_accessible(const QString&, QObject* object) {
    if (auto* form = dynamic_cast<SetupForm*>(object)) {
        return new FormAccessible(form);
    }
    if (auto* notice = dynamic_cast<Notice*>(object)) {
        return new QAccessibleWidget(notice, QAccessible::Notification);
    }
    return nullptr;
}

// Installs the form's accessible interface, once, before the first form is built: an
// interface made for the form while it is being built would be kept for it.
QWidget* with_form_accessible(QWidget* parent) {
    static const bool installed = [] {
        QAccessible::installFactory(form_accessible);
        next_update_handler = QAccessible::installUpdateHandler(pass_masked);
        return true;
    }();
    (void)installed;
    return parent;
}

}  // namespace

void present_in_message_box(QWidget* parent, const SendOutcome& outcome) {
    const QString title = QString::fromStdString(outcome.title);
    const QString message = QString::fromStdString(outcome.message);
    const bool delivered = outcome.kind == OutcomeKind::delivered;
    // On the heap, watched: the window, its parent, may go while the box is up, and takes the
    // box with it.
    QPointer<QMessageBox> owned = new QMessageBox{
        delivered ? QMessageBox::Information : QMessageBox::Critical, title, message,
        QMessageBox::Ok, parent};
    QMessageBox& box = *owned;
    // What the send tried, behind "Show Details…", for the user to read or copy for support.
    if (outcome.kind == OutcomeKind::device_not_found ||
        outcome.kind == OutcomeKind::device_refused ||
        outcome.kind == OutcomeKind::connection_failed) {
        box.setDetailedText(QString::fromStdString(record_text(outcome.record)));
        // The steps line up in columns of time: a fixed-pitch font, and room for a line of 80
        // characters and a dozen lines of them.
        if (auto* details = box.findChild<QTextEdit*>()) {
            details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            const QFontMetrics metrics{details->font()};
            // A step that runs past the pane goes on under its words, clear of the time column
            // ("  1002 ms  ", eleven characters).
            const qreal time_column = 11 * metrics.horizontalAdvance(QLatin1Char('0'));
            QTextCursor steps{details->document()};
            steps.movePosition(QTextCursor::NextBlock);
            steps.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            QTextBlockFormat hanging;
            hanging.setLeftMargin(time_column);
            hanging.setTextIndent(-time_column);
            steps.mergeBlockFormat(hanging);
            const int frame = 2 * details->frameWidth() +
                              2 * static_cast<int>(details->document()->documentMargin());
            const int scroll_bar = details->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            int width = 80 * metrics.horizontalAdvance(QLatin1Char('0')) + frame + scroll_bar;
            // On a small screen the box is as wide as the screen at most; the lines wrap there.
            if (const QScreen* screen = box.screen()) {
                width = std::min(width, screen->availableGeometry().width() - 4 * frame - 40);
            }
            details->setMinimumWidth(width);
            details->setFixedHeight(12 * metrics.lineSpacing() + frame + scroll_bar);
            // Reachable and read without sight: Tab reaches the pane and leaves it, its caret
            // walks it line by line, and opening it puts the focus in it, where a screen reader
            // reads its name and the first line.
            details->setAccessibleName(QStringLiteral("Details"));
            details->setFocusPolicy(Qt::StrongFocus);
            details->setTabChangesFocus(true);
            details->setTextInteractionFlags(Qt::TextSelectableByKeyboard |
                                             Qt::TextSelectableByMouse);
            for (QAbstractButton* button : box.buttons()) {
                if (box.buttonRole(button) == QMessageBox::ActionRole) {
                    // Queued: the box opens or closes the pane on the same click (its handler
                    // is connected anew each time the box is shown, after this one).
                    QObject::connect(
                        button, &QAbstractButton::clicked, details,
                        [details] {
                            if (details->isVisible()) {
                                details->setFocus(Qt::OtherFocusReason);
                            }
                        },
                        Qt::QueuedConnection);
                }
            }
        }
    }
    box.exec();
    delete owned.data();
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
    // The amber border whether the entry has the focus or not.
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

RevealToggle::RevealToggle(QWidget* parent) : QToolButton(parent) {
    setCheckable(true);  // checked: the password is shown
    setText(to_qstring(masked_glyph));
    setFont(glyph_font(theme::font_medium));
    setStyleSheet(QStringLiteral("QToolButton { %1 border: none; padding: 0px; }")
                      .arg(label_style(theme::fg_color)));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setShortcut(kRevealShortcut);
    // One name whatever is shown; its checked state says whether the password is shown.
    setAccessibleName(QStringLiteral("Show password"));
    // Every key press is offered to the focused widget before the shortcuts get it, with
    // whether it is a repeat: watched here so that the shortcut can tell.
    qApp->installEventFilter(this);
}

bool RevealToggle::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        repeated_press_ = static_cast<QKeyEvent*>(event)->isAutoRepeat();
    }
    return QToolButton::eventFilter(watched, event);
}

bool RevealToggle::event(QEvent* event) {
    // The shortcut toggles at once, on every press: a button's own answer is a click animated
    // for 100 ms, which takes in the presses that come meanwhile. A key held down is one press,
    // not a password flashing on and off at the keyboard's repeat rate.
    if (event->type() == QEvent::Shortcut) {
        if (!repeated_press_) {
            toggle();
        }
        return true;
    }
    return QToolButton::event(event);
}

void RevealToggle::mousePressEvent(QMouseEvent* event) {
    // The glyph answers the press itself, as a label bound to the button going down would.
    if (event->button() == Qt::LeftButton) {
        toggle();
        event->accept();
        return;
    }
    QToolButton::mousePressEvent(event);
}

void RevealToggle::paintEvent(QPaintEvent* event) {
    QToolButton::paintEvent(event);
    if (hasFocus()) {
        QPainter painter{this};
        painter.setPen(QPen{palette_color(theme::fg_color), 1, Qt::DotLine});
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

SetupForm::SetupForm(FormImages images, SendOperation send, OutcomePresenter present,
                     QWidget* parent)
    : QWidget(with_form_accessible(parent)),
      images_(std::move(images)),
      send_(std::move(send)),
      present_(std::move(present)) {
    setObjectName(QStringLiteral("frame"));
    fill_background(this, theme::bg_color);
    sending_notice_ = new Notice("sending_notice", sending_words, this);
    refused_notice_ = new Notice("refused_notice", reveal_refused_words, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Each element has its margin both above and below; neighbouring margins add up.
    auto add = [column](QWidget* widget, int margin) {
        column->addSpacing(margin);
        column->addWidget(widget, 0, Qt::AlignHCenter);
        column->addSpacing(margin);
    };

    logo_label_ = new QLabel(this);
    logo_label_->setObjectName(QStringLiteral("logo_label"));
    logo_label_->setPixmap(images_.dragon_black_photo);
    logo_label_->setStyleSheet(label_style(theme::bg_color));
    logo_label_->setAccessibleName(QStringLiteral("ZINTH logo"));
    add(logo_label_, 10);

    auto* banner_label = new QLabel(QString::fromUtf8("\U0001FA99 ZINTH COIN"), this);
    banner_label->setObjectName(QStringLiteral("banner_label"));
    banner_label->setFont(theme_font(theme::font_large, true));
    banner_label->setStyleSheet(label_style(theme::banner_color));
    add(banner_label, 10);

    // A label, then a standard entry under it; the label names the entry for screen readers.
    auto labelled_entry = [&](const QString& label, const char* name, const QString& role) {
        add(create_label(label, this), 0);
        QLineEdit* entry = create_entry(this);
        entry->setObjectName(QString::fromLatin1(name));
        entry->setAccessibleName(role);
        add(entry, 5);
        return entry;
    };

    entry_ssid_ = labelled_entry(QStringLiteral("SSID :"), "entry_ssid", QStringLiteral("SSID"));

    add(create_label(QStringLiteral("PASSWORD :"), this), 0);
    auto* pass_frame = new QWidget(this);
    pass_frame->setObjectName(QStringLiteral("pass_frame"));
    auto* row = new QHBoxLayout(pass_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    entry_pass_ = create_entry(pass_frame, QChar{mask_character}, 24);
    entry_pass_->setObjectName(QStringLiteral("entry_pass"));
    entry_pass_->setAccessibleName(QStringLiteral("Password"));
    row->addWidget(entry_pass_);
    row->addSpacing(5);
    eye_label_ = new RevealToggle(pass_frame);
    eye_label_->setObjectName(QStringLiteral("eye_label"));
    connect(eye_label_, &QAbstractButton::toggled, this, [this](bool shown) {
        if (busy_) {
            // Refused during a send, however it was asked (a press, a key, its shortcut, a
            // screen reader's toggle): the toggle goes back as it was.
            const QSignalBlocker quiet{eye_label_};
            eye_label_->setChecked(!shown);
            announce(refused_notice_);
            return;
        }
        show_password(shown);
    });
    row->addWidget(eye_label_);
    add(pass_frame, 5);
    show_password(false);

    entry_wallet_ = labelled_entry(QStringLiteral("Wallet ID:"), "entry_wallet",
                                   QStringLiteral("Wallet ID"));
    entry_server_ = labelled_entry(QStringLiteral("Server URL:"), "entry_server",
                                   QStringLiteral("Server URL"));

    send_btn_ = create_oval_button(this, QStringLiteral("Send to device"), [this] { request_send(); });
    send_btn_->setObjectName(QStringLiteral("send_btn"));
    add(send_btn_, 20);

    // Enter in any entry sends, as the button would.
    for (QLineEdit* entry : {entry_ssid_, entry_pass_, entry_wallet_, entry_server_}) {
        connect(entry, &QLineEdit::returnPressed, this, [this] { request_send(); });
    }
    // Typing the four values with Tab between them fills the entries in order; one more Tab
    // reaches the button, the next the reveal toggle.
    QWidget::setTabOrder(entry_ssid_, entry_pass_);
    QWidget::setTabOrder(entry_pass_, entry_wallet_);
    QWidget::setTabOrder(entry_wallet_, entry_server_);
    QWidget::setTabOrder(entry_server_, send_btn_);
    QWidget::setTabOrder(send_btn_, eye_label_);
    adjustSize();
}

DeviceSettings SetupForm::settings() const {
    return {utf8(entry_ssid_->text()), utf8(entry_pass_->text()), utf8(entry_wallet_->text()),
            utf8(entry_server_->text())};
}

void SetupForm::set_busy_listener(std::function<void(bool)> listener) {
    busy_listener_ = std::move(listener);
}

void SetupForm::toggle_password() {
    eye_label_->toggle();
}

void SetupForm::show_password(bool shown) {
    entry_pass_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    eye_label_->setText(to_qstring(shown ? shown_glyph : masked_glyph));
    // setText replaced the shortcut with the glyph's mnemonic, which is none.
    eye_label_->setShortcut(kRevealShortcut);
    const QString what = shown ? QStringLiteral("Hide password") : QStringLiteral("Show password");
    eye_label_->setToolTip(
        QStringLiteral("%1 (%2)").arg(what, kRevealShortcut.toString(QKeySequence::NativeText)));
}

SetupForm::~SetupForm() {
    if (busy_) {
        task_.cancel();
        QApplication::restoreOverrideCursor();
    }
}

void SetupForm::request_send() {
    if (busy_) {
        return;
    }
    set_busy(true);
    const bool started = task_.start(send_, settings(), [this](const SendOutcome& outcome) {
        set_busy(false);
        show_outcome(outcome);
    });
    if (!started) {
        set_busy(false);
        show_outcome(connection_failed_outcome("the send could not be started"));
    }
}

void SetupForm::cancel_send() {
    if (busy_) {
        task_.cancel();
        set_busy(false);
    }
}

void SetupForm::set_busy(bool busy) {
    busy_ = busy;
    // Read-only keeps the focus, the caret's place and the look, and makes the entry refuse
    // keys, paste (its menu then offers none) and drops; the held text turns back the rest.
    for (QLineEdit* entry : {entry_ssid_, entry_pass_, entry_wallet_, entry_server_}) {
        entry->setReadOnly(busy);
        if (busy) {
            entry->setValidator(new FrozenText(entry));
        } else {
            delete entry->validator();
        }
    }
    if (busy_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event{this, changed};
    QAccessible::updateAccessibility(&event);
    if (busy_) {
        announce(sending_notice_);
    } else {
        sending_notice_->hide();
        refused_notice_->hide();
    }
    if (busy_listener_) {
        busy_listener_(busy);
    }
}

void SetupForm::announce(QWidget* notice) {
    // It appears anew each time, so that the words are said again.
    notice->hide();
    notice->show();
}

void SetupForm::show_outcome(const SendOutcome& outcome) {
    if (outcome.kind == OutcomeKind::delivered) {
        logo_label_->setPixmap(images_.dragon_green_photo);
    }
    present_(window(), outcome);
}

}  // namespace zinth
