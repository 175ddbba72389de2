#pragma once

#include <QLabel>
#include <QString>

namespace Vorn {

// A one-line label for text of any length (a user's names, the status line). It asks for the room
// its whole text needs but makes do with any width: what does not fit is cut in the middle and the
// whole text becomes its tooltip, so a long text never widens its window. GUI thread.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The text as given; text() is what is shown.
    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    bool isElided() const { return text() != m_fullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFitting();

    QString m_fullText;
};

} // namespace Vorn
