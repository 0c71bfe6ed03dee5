#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "provisioning/device_settings.h"
#include "provisioning/send_outcome.h"
#include "setup_window/oval_button.h"
#include "setup_window/send_task.h"

namespace zinth {

using OutcomePresenter = std::function<void(QWidget* parent, const SendOutcome&)>;

// The real presenter: a modal information box for a delivery, an error box for the rest.
void present_in_message_box(QWidget* parent, const SendOutcome& outcome);

inline constexpr std::string_view masked_glyph = "\uFFE3\uFE43\uFFE3";  // ￣﹃￣
inline constexpr std::string_view shown_glyph = "\u2605\u203F\u2605";   // ★‿★
inline constexpr char mask_character = '*';
// Said to assistive technology when a send starts, and when the toggle is refused during one.
inline constexpr std::string_view sending_words = "Sending to the device\u2026";
inline constexpr std::string_view reveal_refused_words =
    "The password cannot be shown or hidden while sending to the device";

QLabel* create_label(const QString& text, QWidget* parent);
// A themed entry `chars` average characters wide; with `show`, the text is masked by it.
QLineEdit* create_entry(QWidget* parent, std::optional<QChar> show = std::nullopt, int chars = 30);

struct FormImages {
    QPixmap dragon_black_photo;
    QPixmap dragon_green_photo;
};

// The glyph beside the password: a toggle that shows or hides it. It switches on the press
// of the left button, on Space while focused, and on its shortcut.
class RevealToggle final : public QToolButton {
  public:
    explicit RevealToggle(QWidget* parent);

  protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The form the user works with: the logo, the banner, the four labelled entries, the
// password's reveal toggle and the send button. Built once, held by the main window.
class SetupForm final : public QWidget {
  public:
    SetupForm(FormImages images, SendOperation send, OutcomePresenter present, QWidget* parent);
    // Drops a send under way without telling the busy listener: the widgets it would touch
    // may be gone already.
    ~SetupForm() override;

    // The four entries' texts, exactly as typed (the password whether shown or not).
    DeviceSettings settings() const;
    // What the send button does: sends the settings and presents the outcome when it comes.
    // The send runs off the GUI thread while the window keeps painting and answering the
    // system. Meanwhile the entries are read-only (every way of editing them is refused, the
    // focus and the caret stay), the button and the reveal toggle refuse to act (the toggle
    // says why), and the form reports itself busy to assistive technology and says that the
    // send has started. A request while one is under way is ignored; a send that cannot start
    // is a connection failure.
    void request_send();
    // Stops the send under way, if any: its outcome is never shown.
    void cancel_send();
    bool busy() const { return busy_; }
    // Told true when a send starts and false when it has ended.
    void set_busy_listener(std::function<void(bool busy)> listener);

    void toggle_password();
    // Turns the logo green for a delivery, then presents the outcome.
    void show_outcome(const SendOutcome& outcome);

  private:
    void set_busy(bool busy);
    void show_password(bool shown);
    void announce(QWidget* notice);

    FormImages images_;
    SendOperation send_;
    OutcomePresenter present_;
    std::function<void(bool)> busy_listener_;
    bool busy_ = false;

    QLabel* logo_label_ = nullptr;
    QLineEdit* entry_ssid_ = nullptr;
    QLineEdit* entry_pass_ = nullptr;
    RevealToggle* eye_label_ = nullptr;
    QLineEdit* entry_wallet_ = nullptr;
    QLineEdit* entry_server_ = nullptr;
    OvalButton* send_btn_ = nullptr;
    // Notifications for assistive technology: a send's start, and why the toggle refuses then.
    QWidget* sending_notice_ = nullptr;
    QWidget* refused_notice_ = nullptr;
    SendTask task_{this};  // last, so that its worker is stopped before the rest goes
};

}  // namespace zinth
