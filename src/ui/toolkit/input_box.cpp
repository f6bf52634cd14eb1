/*
 * Shows a modal one-line question and returns the edited text or nothing; a function stored by
 * SetInputBoxAnswer replaces the dialog entirely. The widgets and layouts are children of the
 * dialog on the stack, so they are destroyed with it when InputBox returns.
 */
#include "ui/toolkit/input_box.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "platform/string_table.h"

namespace kv {
namespace {

constexpr int kStrOk = 42;
constexpr int kStrCancel = 43;

InputBoxAnswer& Answer() {
    static InputBoxAnswer answer;
    return answer;
}

}  // namespace

void SetInputBoxAnswer(InputBoxAnswer answer) {
    Answer() = std::move(answer);
}

std::optional<std::string> InputBox(QWidget* owner, const std::string& title,
                                    const std::string& prompt,
                                    const std::optional<std::string>& initial) {
    // While an answer function is set, no widget is created, and the owner, prompt and initial
    // text are ignored; only the title is passed on.
    if (Answer()) return Answer()(title);
    QDialog box(owner);
    box.setObjectName(QStringLiteral("input_box"));
    box.setWindowTitle(QString::fromUtf8(title));
    auto* label = new QLabel(QString::fromUtf8(prompt), &box);
    auto* edit = new QLineEdit(QString::fromUtf8(initial.value_or(std::string())), &box);
    auto* ok = new QPushButton(QString::fromUtf8(Str(kStrOk)), &box);
    auto* cancel = new QPushButton(QString::fromUtf8(Str(kStrCancel)), &box);
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &box, &QDialog::reject);
    // Any result other than Accepted, including closing the window, counts as cancelled.
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return edit->text().toUtf8().toStdString();
}

}  // namespace kv
