/*
 * Sets the application's style, an optional palette and the tooltip behaviour. A proxy style wraps
 * either the desktop's style or Fusion and supplies the tooltip wake-up delay. An application-wide
 * event filter places each widget's tooltip and times when it hides. The environment variable
 * chooses between the desktop's palette, a fixed dark palette and Fusion's standard light one.
 */
#include "ui/toolkit/app_style.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>
#include <cstdlib>
#include <cstring>

namespace kv {
namespace {

class TooltipTimingStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // All other hints pass through to the wrapped style.
        if (hint == SH_ToolTip_WakeUpDelay) return kTooltipDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// Shows every widget's tooltip at the program's place and for the program's time.
class TooltipFilter : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter is installed on the application, so it sees every object's events; returning
        // false lets normal handling go on.
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QString text = widget->toolTip();
        if (text.isEmpty()) return false;  // the widget answers for itself (item views)
        const auto* help = static_cast<QHelpEvent*>(event);
        // Passing the widget's rect hides the tip once the pointer leaves the widget.
        QToolTip::showText(help->globalPos() + QPoint(2, 18), text, widget, widget->rect(),
                           kTooltipShowMs);
        // Returning true consumes the event, so the default tooltip is not shown as well.
        return true;
    }
};

QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x31);
    const QColor base(0x1f, 0x21, 0x24);
    const QColor text(0xe6, 0xe6, 0xe6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3d, 0x42));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(0x45, 0x48, 0x4d));
    p.setColor(QPalette::Midlight, QColor(0x3a, 0x3d, 0x42));
    p.setColor(QPalette::Mid, QColor(0x24, 0x26, 0x29));
    p.setColor(QPalette::Dark, QColor(0x18, 0x19, 0x1b));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6f, 0xa8, 0xff));
    // Disabled text is mid grey in all three text roles, so it stands apart from the light enabled
    // text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0x7a, 0x7a, 0x7a));
    }
    return p;
}

}  // namespace

void ApplyAppStyle(QApplication& app) {
    const char* palette = std::getenv("KAVOLIN_PALETTE");
    // The match is exact and case-sensitive. An unset variable or any other value keeps the
    // desktop's style and palette.
    const bool dark = palette && std::strcmp(palette, "dark") == 0;
    const bool light = palette && std::strcmp(palette, "light") == 0;
    QStyle* base = (dark || light) ? QStyleFactory::create(QStringLiteral("Fusion")) : nullptr;
    // The proxy takes ownership of base, and with no base it wraps the application's default
    // style. setStyle hands the style to the application.
    auto* style = base ? new TooltipTimingStyle(base) : new TooltipTimingStyle();
    QApplication::setStyle(style);
    if (dark) QApplication::setPalette(DarkPalette());
    // The light palette is the Fusion proxy's own standard palette, not one built by hand.
    if (light) QApplication::setPalette(style->standardPalette());
    // Because it is parented to app, the filter lives as long as the application.
    app.installEventFilter(new TooltipFilter(&app));
}

}  // namespace kv
