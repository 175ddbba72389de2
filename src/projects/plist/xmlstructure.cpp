/*
 * Scans the XML bytes once, from one '<' to the next, keeping a stack of open elements so that the
 * bounds of plistlimits.h are checked before any tree is built. run() asks tag() for the end of
 * each tag and resumes its search there. Comments, CDATA, processing instructions and declarations
 * are skipped whole. Opening and closing tags push and pop the stack and update the counts of
 * values, containers and dictionary keys. Every refusal throws Plist::Error through refuse().
 */
#include "xmlstructure.h"

#include <cstdint>
#include <string>
#include <vector>

#include "projects/plist/plisterror.h"
#include "projects/plist/plistlimits.h"

namespace Plist {

namespace {

[[noreturn]] void refuse(const std::string& reason)
{
    throw Error("XML property list refused: " + reason);
}

bool isNameEnd(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

struct OpenElement
{
    // A view into the scanned bytes, so it stays valid only while the QByteArray given to TagScan
    // lives.
    QByteArrayView name;
    bool isContainer;
    bool isDictionary;
    // Number of <key> children met so far while this element is an open dict, checked against
    // maximumXmlKeys.
    std::uint64_t keys;
};

class TagScan
{
public:
    explicit TagScan(const QByteArray& bytes) : m_data(bytes) {}

    void run()
    {
        qsizetype position = 0;
        // Text between tags is never examined; each tag() returns the position after its closing
        // '>', so the next search starts past it.
        while ((position = m_data.indexOf('<', position)) >= 0)
            position = tag(position);
    }

private:
    // Position after the first `end` at or after `from`; refused when there is none.
    qsizetype after(QByteArrayView end, qsizetype from) const
    {
        const qsizetype found = m_data.indexOf(end, from);
        if (found < 0)
            refuse("a tag or comment does not end");
        return found + end.size();
    }

    bool startsWith(qsizetype position, QByteArrayView text) const
    {
        return QByteArrayView(m_data).sliced(position).startsWith(text);
    }

    QByteArrayView nameAt(qsizetype position) const
    {
        qsizetype end = position;
        while (end < m_data.size() && !isNameEnd(m_data.at(end)))
            ++end;
        return QByteArrayView(m_data).sliced(position, end - position);
    }

    qsizetype tag(qsizetype position)
    {
        // The longer prefixes are tested before "<!" and "</", which would also match a comment or
        // a CDATA section.
        if (startsWith(position, "<!--"))
            return after("-->", position + 4);
        if (startsWith(position, "<![CDATA["))
            return after("]]>", position + 9);
        if (startsWith(position, "<?"))
            return after("?>", position + 2);
        if (startsWith(position, "<!"))
            return declarationEnd(position + 2);
        if (startsWith(position, "</"))
            return closing(position + 2);
        return opening(position + 1);
    }

    // A document type declaration may hold an internal subset in brackets, with '>' inside.
    qsizetype declarationEnd(qsizetype from) const
    {
        const qsizetype bracket = m_data.indexOf('[', from);
        const qsizetype end = m_data.indexOf('>', from);
        // Example: in "<!DOCTYPE x [<!ENTITY a '>'>]>" the '[' comes before the first '>', so the
        // end is the first '>' after the first ']'.
        if (bracket >= 0 && (end < 0 || bracket < end))
            return after(">", after("]", bracket));
        return after(">", from);
    }

    qsizetype closing(qsizetype namePosition)
    {
        const QByteArrayView name = nameAt(namePosition);
        // Refuses a closing tag when the stack is empty or the innermost element has another name,
        // such as "</dict>" inside "<dict><array>".
        if (m_open.empty() || m_open.back().name != name)
            refuse("a closing tag does not match the open element");
        if (m_open.back().isContainer)
            --m_containers;
        m_open.pop_back();
        return after(">", namePosition);
    }

    qsizetype opening(qsizetype namePosition)
    {
        const QByteArrayView name = nameAt(namePosition);
        const qsizetype end = after(">", namePosition);
        // end - 2 is the character just before '>', so "<true/>" is closed at once and never
        // enters the stack.
        const bool selfClosing = m_data.at(end - 2) == '/';
        // The plist root is not counted as a value, but self-closing elements are counted.
        if (name != "plist" && ++m_nodes > maximumNodes)
            refuse("more values than the reader allows");
        if (name == "key" && !m_open.empty() && m_open.back().isDictionary &&
            ++m_open.back().keys > maximumXmlKeys)
            refuse("a dictionary with more keys than the reader allows");
        if (selfClosing)
            return end;

        const bool isDictionary = name == "dict";
        const bool isContainer = isDictionary || name == "array";
        if (isContainer && ++m_containers > maximumDepth)
            refuse("nested too deeply");
        // The plist element and one text element may stand around the containers.
        if (m_open.size() >= static_cast<std::size_t>(maximumDepth) + 2)
            refuse("nested too deeply");
        m_open.push_back({name, isContainer, isDictionary, 0});
        return end;
    }

    const QByteArray& m_data;
    std::vector<OpenElement> m_open;
    std::uint64_t m_nodes = 0;
    int m_containers = 0;
};

} // namespace

void checkXmlStructure(const QByteArray& bytes)
{
    TagScan(bytes).run();
}

} // namespace Plist
