#include "watchtree.h"

#include <algorithm>

#include <QStringList>
#include <QVarLengthArray>

namespace Vorn {

const WatchTree::Node* WatchTree::node(int wd) const
{
    const auto found = m_nodes.find(wd);
    return found == m_nodes.end() ? nullptr : &found->second;
}

std::vector<int> WatchTree::watches() const
{
    std::vector<int> result;
    result.reserve(m_nodes.size());
    for (const auto& entry : m_nodes)
        result.push_back(entry.first);
    return result;
}

QString WatchTree::path(int wd) const
{
    // Every folder's path is asked for as it is watched: one allocation, however deep it lies.
    QVarLengthArray<const QString*, 16> names;
    const Node* current = node(wd);
    while (current && current->parent >= 0) {
        names.push_back(&current->name);
        current = node(current->parent);
    }
    if (!current)
        return QString();
    // A top node at "/" must not double the separator.
    const QString& top = current->name;
    const bool separated = top.endsWith(QLatin1Char('/'));
    qsizetype size = top.size();
    for (const QString* name : names)
        size += name->size() + 1;
    QString result;
    result.reserve(size);
    result.append(top);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (name != names.rbegin() || !separated)
            result.append(QLatin1Char('/'));
        result.append(**name);
    }
    return result;
}

std::optional<int> WatchTree::child(int parentWd, const QString& name) const
{
    const Node* parent = node(parentWd);
    if (!parent)
        return std::nullopt;
    const auto found = findName(parent->children, name);
    if (found == parent->children.end() || m_nodes.at(*found).name != name)
        return std::nullopt;
    return *found;
}

// The first child whose name is not less than `name`.
std::vector<int>::const_iterator WatchTree::findName(const std::vector<int>& children,
                                                     const QString& name) const
{
    return std::lower_bound(children.begin(), children.end(), name, [this](int child, const QString& wanted) {
        return m_nodes.at(child).name < wanted;
    });
}

std::vector<int> WatchTree::childrenStartingWith(int parentWd, const QString& prefix) const
{
    std::vector<int> found;
    const Node* parent = node(parentWd);
    if (!parent)
        return found;
    // Sorted by name: the matches follow each other from the first name not less than the prefix.
    for (auto it = findName(parent->children, prefix); it != parent->children.cend(); ++it) {
        if (!m_nodes.at(*it).name.startsWith(prefix))
            break;
        found.push_back(*it);
    }
    return found;
}

bool WatchTree::isTop(int wd) const
{
    const Node* found = node(wd);
    return found && found->parent < 0;
}

bool WatchTree::isAncestorOrSelf(int ancestor, int wd) const
{
    for (const Node* current = node(wd); current; current = node(current->parent)) {
        if (wd == ancestor)
            return true;
        wd = current->parent;
    }
    return false;
}

void WatchTree::addTop(int wd, const QString& path, quint64 inode, quint64 device, int role)
{
    Node& added = m_nodes[wd];
    added.role = role;
    added.parent = -1;
    added.name = path;
    added.inode = inode;
    added.device = device;
}

std::vector<int> WatchTree::addChild(int wd, int parentWd, const QString& name, quint64 inode, quint64 device,
                                     int role)
{
    Node& added = m_nodes[wd];
    added.role = role;
    added.inode = inode;
    added.device = device;
    return link(wd, parentWd, name);
}

void WatchTree::setInode(int wd, quint64 inode)
{
    const auto found = m_nodes.find(wd);
    if (found != m_nodes.end())
        found->second.inode = inode;
}

std::vector<int> WatchTree::move(int wd, int parentWd, const QString& name)
{
    if (!contains(wd) || !contains(parentWd))
        return {};
    return link(wd, parentWd, name);
}

// Expects `wd` to exist; unlinks it from where it was and links it as `name` under `parentWd`.
std::vector<int> WatchTree::link(int wd, int parentWd, const QString& name)
{
    // A node linked nowhere yet (each folder as it is watched) under a name still free: one search
    // of the siblings finds both that the name is free and where it goes.
    if (m_nodes[wd].parent < 0 && contains(parentWd)) {
        std::vector<int>& siblings = m_nodes[parentWd].children;
        const auto at = findName(siblings, name);
        if (at == siblings.cend() || m_nodes.at(*at).name != name) {
            Node& linked = m_nodes[wd];
            linked.parent = parentWd;
            linked.name = name;
            siblings.insert(siblings.begin() + (at - siblings.cbegin()), wd);
            return {};
        }
    }
    std::vector<int> removed;
    const std::optional<int> occupant = child(parentWd, name);
    if (occupant && *occupant != wd)
        removed = removeSubtree(*occupant);
    detach(wd);
    Node& linked = m_nodes[wd];
    linked.parent = parentWd;
    linked.name = name;
    std::vector<int>& siblings = m_nodes[parentWd].children;
    siblings.insert(siblings.begin() + (findName(siblings, name) - siblings.cbegin()), wd);
    return removed;
}

std::vector<int> WatchTree::removeSubtree(int wd)
{
    std::vector<int> removed;
    if (!contains(wd))
        return removed;
    detach(wd);
    std::vector<int> pending{wd};
    while (!pending.empty()) {
        const int current = pending.back();
        pending.pop_back();
        const auto found = m_nodes.find(current);
        if (found == m_nodes.end())
            continue;
        pending.insert(pending.end(), found->second.children.begin(), found->second.children.end());
        removed.push_back(current);
        m_nodes.erase(found);
    }
    return removed;
}

// Unlinks the node from its parent's children; the node itself stays.
void WatchTree::detach(int wd)
{
    const Node* current = node(wd);
    if (!current || current->parent < 0)
        return;
    const auto parent = m_nodes.find(current->parent);
    if (parent == m_nodes.end())
        return;
    std::vector<int>& siblings = parent->second.children;
    const auto entry = findName(siblings, current->name);
    if (entry != siblings.cend() && *entry == wd)
        siblings.erase(entry);
}

} // namespace Vorn
