#pragma once

#include <QString>
#include <QToolButton>

namespace Vorn {

// The application's flat tool button: transparent, a light grey panel when hovered or checked, and a
// glyph of the icon font as its icon (the accent colour when checked). Style sheets may select it
// with ".ToolButton" or by its constant property "class". Focused, it draws the platform style's
// focus frame, which its style sheet's panel leaves out.
class ToolButton : public QToolButton
{
    Q_OBJECT
    Q_PROPERTY(QString class READ styleClass CONSTANT)

public:
    explicit ToolButton(QWidget* parent = nullptr);

    // Shows this glyph of the icon font in the default icon colours at the default scale.
    void setGlyphIcon(int glyph);

    QString styleClass() const { return QStringLiteral("ToolButton"); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString fontFamily;
    QString fontStyle;
};

} // namespace Vorn
