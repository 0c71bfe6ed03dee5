#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QWidget>

#include <functional>

#include "provisioning/device_settings.h"
#include "provisioning/send_outcome.h"
#include "setup_window/oval_button.h"

namespace zinth {

using SendOperation = std::function<SendOutcome(const DeviceSettings&)>;
using OutcomePresenter = std::function<void(QWidget* parent, const SendOutcome&)>;

// The real presenter: a modal information box for a delivery, an error box for the rest.
void present_in_message_box(QWidget* parent, const SendOutcome& outcome);

inline constexpr std::string_view masked_glyph = "\uFFE3\uFE43\uFFE3";  // ￣﹃￣
inline constexpr std::string_view shown_glyph = "\u2605\u203F\u2605";   // ★‿★
inline constexpr char mask_character = '*';

// A label that runs an action when the left button goes down on it.
class ClickableLabel final : public QLabel {
  public:
    ClickableLabel(const QString& text, QWidget* parent, std::function<void()> on_press);

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    std::function<void()> on_press_;
};

QLabel* create_label(const QString& text, QWidget* parent);
// A themed entry `chars` average characters wide; with `show`, the text is masked by it.
QLineEdit* create_entry(QWidget* parent, std::optional<QChar> show = std::nullopt, int chars = 30);

struct FormImages {
    QPixmap dragon_black_photo;
    QPixmap dragon_green_photo;
};

// The widgets of the setup form and what it needs to act. Built once, held by the main window.
struct SetupForm {
    QWidget* frame = nullptr;
    QLabel* logo_label = nullptr;
    QLabel* banner_label = nullptr;
    QLineEdit* entry_ssid = nullptr;
    QWidget* pass_frame = nullptr;
    QLineEdit* entry_pass = nullptr;
    ClickableLabel* eye_label = nullptr;
    QLineEdit* entry_wallet = nullptr;
    QLineEdit* entry_server = nullptr;
    OvalButton* send_btn = nullptr;

    FormImages images;
    SendOperation send;
    OutcomePresenter present;
};

// Builds the form inside `root`; the caller places form.frame.
void build_setup_form(SetupForm& form, QWidget* root);

void toggle_password(SetupForm& form);
void send_action(SetupForm& form);
void show_outcome(SetupForm& form, const SendOutcome& outcome);

}  // namespace zinth
