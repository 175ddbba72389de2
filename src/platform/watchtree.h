#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include <QString>
#include <QtGlobal>

namespace Vorn {

// The folders an inotify service watches, keyed by watch descriptor. A node knows only its name and
// its parent, so renaming or moving a folder rewrites the paths of its whole subtree at once. Top
// nodes are watched roots and carry their absolute path. Not thread-safe: the service's lock guards
// it.
class WatchTree
{
public:
    struct Node
    {
        int parent = -1; // -1 for a top node
        QString name;    // for a top node its absolute path
        quint64 inode = 0;
        quint64 device = 0;
        int role = 0; // the owner's tag for the folder, kept across moves
        // Sorted by their names, which only the children hold: a large tree costs little per folder.
        std::vector<int> children;
    };

    bool contains(int wd) const { return m_nodes.count(wd) != 0; }
    const Node* node(int wd) const;
    int size() const { return static_cast<int>(m_nodes.size()); }
    std::vector<int> watches() const;

    // The folder's absolute path, built from the names up to its top node (no path is stored, so a
    // large tree costs a name per folder); empty for an unknown descriptor.
    QString path(int wd) const;
    std::optional<int> child(int parentWd, const QString& name) const;
    bool isTop(int wd) const;
    bool isAncestorOrSelf(int ancestor, int wd) const;

    void addTop(int wd, const QString& path, quint64 inode, quint64 device, int role = 0);
    // Adds a new node `wd` as `name` under `parentWd`. A different node already holding that name
    // (a folder replaced by a rename) is removed first; returns the descriptors removed that way.
    std::vector<int> addChild(int wd, int parentWd, const QString& name, quint64 inode, quint64 device,
                              int role = 0);
    // The children of `parentWd` whose names start with `prefix`.
    std::vector<int> childrenStartingWith(int parentWd, const QString& prefix) const;
    // Moves a known node to `name` under `parentWd` (a rename, or a top node found to lie under
    // another root), with the same removal as addChild.
    std::vector<int> move(int wd, int parentWd, const QString& name);
    // Gives a known node the file identity it has now.
    void setInode(int wd, quint64 inode);
    // Removes the node and everything below it; returns their descriptors, the node's first.
    std::vector<int> removeSubtree(int wd);

private:
    void detach(int wd);
    std::vector<int>::const_iterator findName(const std::vector<int>& children, const QString& name) const;
    std::vector<int> link(int wd, int parentWd, const QString& name);

    std::unordered_map<int, Node> m_nodes;
};

} // namespace Vorn
