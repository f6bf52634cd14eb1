#include "ui/toolkit/input_box.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kv {
namespace {

InputBoxAnswer& Answer() {
    static InputBoxAnswer answer;
    return answer;
}

}  // namespace

void SetInputBoxAnswer(InputBoxAnswer answer) {
    Answer() = std::move(answer);
}

bool InputBox(QWidget* parent, const QString& title, const QString& prompt, std::string& text) {
    if (Answer()) return Answer()(title, text);
    QDialog box(parent);
    box.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(new QLabel(prompt, &box));
    auto* edit = new QLineEdit(QString::fromStdString(text), &box);
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 48);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
    layout->addWidget(buttons);
    if (box.exec() != QDialog::Accepted) return false;
    text = edit->text().toStdString();
    return true;
}

}  // namespace kv
