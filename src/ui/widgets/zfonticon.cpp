/*
 * Keeps one process-wide registry mapping each loaded icon-font family to its styles, filled by
 * addFont. icon() checks a request, then resolves its family and style names (and the On-state
 * ones) against that registry through familyMatching and styleMatching. It then wraps the resolved
 * option in a ZFontIconEngine owned by the returned QIcon. Each failure logs a warning on lcUi and
 * returns false, an empty text or a null icon.
 */
#include "zfonticon.h"

#include <QDebug>
#include <QFontDatabase>

#include "ui/widgets/uilogging.h"
#include "ui/widgets/zfonticonengine.h"

namespace Vorn {

// Key: family name as the font database reports it; value: that family's styles at registration
// time.
QMap<QString, QStringList> ZFontIcon::_registeredFontList;

namespace {

// Vacuously true for an empty `styles`, but addFont rejects that case before calling it.
bool containsAll(const QStringList& registered, const QStringList& styles)
{
    for (const QString& style : styles) {
        if (!registered.contains(style, Qt::CaseSensitive))
            return false;
    }
    return true;
}

} // namespace

bool ZFontIcon::addFont(const QString& path)
{
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        qCWarning(lcUi) << "ZFontIcon::addFont: Cannot load font file:" << path;
        return false;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    const QString family = families.value(0);
    const QStringList styles = QFontDatabase::styles(family);
    if (styles.isEmpty()) {
        qCWarning(lcUi) << "ZFontIcon::addFont: Family with no styles is not supported";
        QFontDatabase::removeApplicationFont(id);
        return false;
    }
    // A family whose styles are all registered already counts as a duplicate. A file bringing any
    // new style replaces the family's list with its own styles, since insert does not merge.
    if (containsAll(_registeredFontList.value(family), styles)) {
        qCWarning(lcUi) << "ZFontIcon::addFont: Ignore already registered font:" << path;
        QFontDatabase::removeApplicationFont(id);
        return false;
    }
    _registeredFontList.insert(family, styles);
    return true;
}

QIcon ZFontIcon::icon(ZFontIconOption option)
{
    if (_registeredFontList.isEmpty()) {
        qCWarning(lcUi) << "ZFontIcon::icon: No font family added";
        return QIcon();
    }
    // A glyph of 0 means none.
    if (option.family.isEmpty() || option.glyph == 0) {
        qCWarning(lcUi) << "ZFontIcon::icon: minimum requirements not set";
        return QIcon();
    }
    // A style for the On state alone means the same family in another style.
    if (option.familyOn.isEmpty() && !option.styleOn.isEmpty())
        option.familyOn = option.family;
    // The On names are resolved first; if they match nothing the whole icon fails, even when the
    // Off names would match.
    if (!option.familyOn.isEmpty()) {
        const QString matched = familyMatching(option.familyOn, option.styleOn);
        if (matched.isEmpty()) {
            qCWarning(lcUi) << "ZFontIcon::icon: No font family match with:" << option.familyOn;
            return QIcon();
        }
        option.familyOn = matched;
        option.styleOn = styleMatching(matched, option.styleOn);
    }
    const QString matched = familyMatching(option.family, option.style);
    if (matched.isEmpty()) {
        qCWarning(lcUi) << "ZFontIcon::icon: No font family match with:" << option.family;
        return QIcon();
    }
    option.family = matched;
    option.style = styleMatching(matched, option.style);
    // The QIcon owns the engine; the engine receives names that exist in the registry.
    return QIcon(new ZFontIconEngine(option));
}

QIcon ZFontIcon::icon(const QString& family, const QString& style, char32_t glyph, const QColor& color,
                      double scale)
{
    ZFontIconOption option;
    option.family = family;
    option.style = style;
    option.glyph = glyph;
    // An invalid colour stays invalid in the option, which makes the engine use the global default
    // at paint time.
    if (color.isValid())
        option.color = color;
    if (scale > 0)
        option.scale = scale;
    return icon(option);
}

QIcon ZFontIcon::icon(const QString& family, char32_t glyph, const QColor& color, double scale)
{
    return icon(family, QString(), glyph, color, scale);
}

// Candidates are registered keys containing `family` ignoring case, in the map's sorted key order.
// For example, with "Icons" and "Icons Solid" registered, "Icons" returns itself at once. "Ico"
// with style "Solid" tries "Ico Solid", then takes the last candidate listing that style, else the
// first.
QString ZFontIcon::familyMatching(const QString& family, const QString& style)
{
    QStringList candidates;
    for (auto it = _registeredFontList.cbegin(); it != _registeredFontList.cend(); ++it) {
        if (it.key().contains(family, Qt::CaseInsensitive))
            candidates << it.key();
    }
    if (candidates.isEmpty())
        return QString();
    if (candidates.contains(family, Qt::CaseSensitive))
        return family;
    if (style.isEmpty())
        return candidates.first();
    const QString withStyle = QStringLiteral("%1 %2").arg(family, style);
    if (candidates.contains(withStyle, Qt::CaseSensitive))
        return withStyle;
    QString result = candidates.first();
    // The loop keeps overwriting, so the last candidate with the style wins.
    for (const QString& candidate : candidates) {
        if (_registeredFontList.value(candidate).contains(style, Qt::CaseInsensitive))
            result = candidate;
    }
    return result;
}

// Gives the exact style when registered, otherwise the family's first style; an unregistered
// family gives an empty text.
QString ZFontIcon::styleMatching(const QString& family, const QString& style)
{
    const QStringList styles = _registeredFontList.value(family);
    if (styles.isEmpty())
        return QString();
    if (!style.isEmpty() && styles.contains(style, Qt::CaseSensitive))
        return style;
    return styles.first();
}

QMap<QString, QStringList> ZFontIcon::registeredFonts()
{
    return _registeredFontList;
}

// Substring test ignoring case, so an empty `family` matches whenever anything is registered.
bool ZFontIcon::isRegistered(const QString& family)
{
    for (auto it = _registeredFontList.cbegin(); it != _registeredFontList.cend(); ++it) {
        if (it.key().contains(family, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace Vorn
