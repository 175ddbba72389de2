#include "searchbox.h"

#include <QKeyEvent>
#include <QLineEdit>

#include "core/logcaught.h"
#include "core/settings.h"
#include "database/querybuilder.h"
#include "database/sqltext.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

SearchBox::SearchBox(QLineEdit* field, QueryBuilder* builder, QObject* parent)
    : QObject(parent), m_field(field), m_builder(builder)
{
    m_searchDelay.setSingleShot(true);
    m_searchDelay.setInterval(searchDelayMs);
    connect(&m_searchDelay, &QTimer::timeout, this, &SearchBox::applySearch);
    m_termSaveDelay.setSingleShot(true);
    m_termSaveDelay.setInterval(termSaveDelayMs);
    connect(&m_termSaveDelay, &QTimer::timeout, this, [this] { rememberSearchTerm(m_lastSearchTerm); });
    connect(m_field, &QLineEdit::textChanged, this, &SearchBox::searchTextChanged);
    connect(m_field, &QLineEdit::editingFinished, this, &SearchBox::searchTextEditingFinished);
    m_field->installEventFilter(this);
}

bool SearchBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_field || event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // An empty field leaves Escape to the window.
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || m_field->text().isEmpty())
        return false;
    m_field->clear();
    applySearch();
    return true;
}

void SearchBox::restoreTerm()
{
    if (const std::optional<QString> term = Settings::lastSearchTerm())
        m_lastSearchTerm = *term;
}

void SearchBox::storeTerm()
{
    if (m_searchDelay.isActive() && !m_field->text().isEmpty())
        m_lastSearchTerm = m_field->text();
    Settings::setLastSearchTerm(m_lastSearchTerm);
}

void SearchBox::clear()
{
    m_field->setText(QString());
    m_searchDelay.stop();
    m_builder->clearSearch();
}

void SearchBox::rememberSearchTerm(const QString& text)
{
    m_lastSearchTerm = text;
    Settings::setLastSearchTerm(text);
}

// Each keystroke only restarts the delay: a word typed quickly costs one search, and the settings
// file is written once typing stops.
void SearchBox::searchTextChanged(const QString&)
{
    m_searchDelay.start();
}

void SearchBox::applySearch()
{
    try {
        m_searchDelay.stop();
        const QString text = m_field->text();
        m_builder->search(escape(text));
        emit searchChanged();
        // The settings file (written with a sync) is written once the user has stopped typing.
        if (!text.isEmpty()) {
            m_lastSearchTerm = text;
            m_termSaveDelay.start();
        }
    } catch (...) {
        logCaughtException(lcUi(), "Search failed.");
    }
}

void SearchBox::searchTextEditingFinished()
{
    try {
        // Return or leaving the field: no need to wait for the delay.
        if (m_searchDelay.isActive())
            applySearch();
        const QString text = m_field->text();
        if (!text.isEmpty()) {
            m_termSaveDelay.stop();
            rememberSearchTerm(text);
        }
    } catch (...) {
        logCaughtException(lcUi(), "Search save failed.");
    }
}

} // namespace Vorn
