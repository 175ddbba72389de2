#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace Vorn {

// A round label holding up to two characters: a filled circle in the background colour of its style
// sheet and the text in black or white on it. The cell it stands in (its property widget) fades it
// for days of other months and weekends.
class CircleLabel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString class READ styleClass CONSTANT)

public:
    explicit CircleLabel(QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

    void setText(const QString& text);
    QString getText() const { return text; }
    void setPropertyWidget(QWidget* widget);

    // The fill and text colours painting uses, after every fading rule.
    QColor fillColor() const;
    QColor textColor() const;

    virtual QString styleClass() const { return QStringLiteral("CircleLabel"); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int alphaReduction() const;

    QString text = QStringLiteral("00");
    QPointer<QWidget> propertyWidget;
};

} // namespace Vorn
