// The About box: the program's icon, name, version and about text over a grey plasma that
// moves while the box is shown, with "Webpage" and "Close". The icon click's synthesized sound
// is left out: the program has no sound output.
//
// UI thread.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace kv {

class AboutBox : public QDialog {
    Q_OBJECT

  public:
    AboutBox(const std::string& version_text, std::function<void()> open_web_page, QWidget* parent);

    // The palette shift of the frame being drawn (it follows the time shown).
    int phase() const { return phase_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void MakePlasma();

    std::string version_;
    std::vector<uint8_t> plasma_;  // one byte per pixel of the area above the buttons
    QImage frame_;
    QTimer timer_;
    QElapsedTimer clock_;
    int phase_ = 0;
};

}  // namespace kv
