// KMap: an ordered map stored as an unbalanced binary search tree. Maps in this
// program hold tens to a few hundred keys; rebalance() exists for the INI reader,
// which fills sections from sorted files. Not synchronised.
#pragma once

#include <functional>
#include <utility>

#include "foundation/core/KString.h"

namespace Kelo {

template <typename K, typename V>
class KMap {
public:
    struct Node {
        Node* left = nullptr;
        Node* right = nullptr;
        K key;
        V value;
        Node(const K& k, const V& v) : key(k), value(v) {}
    };

    KMap() = default;
    KMap(const KMap& other) { copyTree(other.root); }
    KMap& operator=(const KMap& other)
    {
        if (this != &other) {
            clear();
            copyTree(other.root);
        }
        return *this;
    }
    ~KMap() { clear(); }

    int size() const { return count; }
    bool isEmpty() const { return count == 0; }

    /** Inserts or replaces (an equal key replaces the value). */
    void set(const K& key, const V& value)
    {
        Node** link = &root;
        while (*link) {
            if (key < (*link)->key)
                link = &(*link)->left;
            else if ((*link)->key < key)
                link = &(*link)->right;
            else {
                (*link)->value = value;
                return;
            }
        }
        *link = new Node(key, value);
        ++count;
    }

    V* find(const K& key)
    {
        Node* n = findNode(key);
        return n ? &n->value : nullptr;
    }
    const V* find(const K& key) const
    {
        Node* n = findNode(key);
        return n ? &n->value : nullptr;
    }
    bool contains(const K& key) const { return findNode(key) != nullptr; }
    V get(const K& key, const V& fallback = V()) const
    {
        const V* v = find(key);
        return v ? *v : fallback;
    }

    bool remove(const K& key)
    {
        Node** link = &root;
        while (*link) {
            if (key < (*link)->key)
                link = &(*link)->left;
            else if ((*link)->key < key)
                link = &(*link)->right;
            else
                break;
        }
        Node* n = *link;
        if (!n)
            return false;
        if (!n->left)
            *link = n->right;
        else if (!n->right)
            *link = n->left;
        else {
            // Raise the smallest key of the right subtree into n's place.
            Node** minLink = &n->right;
            while ((*minLink)->left)
                minLink = &(*minLink)->left;
            Node* m = *minLink;
            *minLink = m->right;
            m->left = n->left;
            m->right = n->right;
            *link = m;
        }
        delete n;
        --count;
        return true;
    }

    void clear()
    {
        destroy(root);
        root = nullptr;
        count = 0;
    }

    /** Visits the entries in ascending key order; the visitor must not change the map. */
    void forEach(const std::function<void(const K&, V&)>& visit)
    {
        walk(root, visit);
    }
    void forEach(const std::function<void(const K&, const V&)>& visit) const
    {
        walkConst(root, visit);
    }

    /** Height of the tree (0 when empty). */
    int height() const { return heightOf(root); }

    /**
     * Restructures the tree by subtree heights: where two subtrees differ by two or
     * more, the in-order neighbour on the taller side is raised to the node's place,
     * half the difference times. Key order is unchanged.
     */
    void rebalance() { rebalanceAt(root); }

private:
    Node* root = nullptr;
    int count = 0;

    Node* findNode(const K& key) const
    {
        Node* n = root;
        while (n) {
            if (key < n->key)
                n = n->left;
            else if (n->key < key)
                n = n->right;
            else
                return n;
        }
        return nullptr;
    }
    static void destroy(Node* n)
    {
        while (n) {
            destroy(n->left);
            Node* right = n->right;
            delete n;
            n = right;
        }
    }
    void copyTree(const Node* n)
    {
        if (!n)
            return;
        set(n->key, n->value);
        copyTree(n->left);
        copyTree(n->right);
    }
    static void walk(Node* n, const std::function<void(const K&, V&)>& visit)
    {
        if (!n)
            return;
        walk(n->left, visit);
        visit(n->key, n->value);
        walk(n->right, visit);
    }
    static void walkConst(const Node* n, const std::function<void(const K&, const V&)>& visit)
    {
        if (!n)
            return;
        walkConst(n->left, visit);
        visit(n->key, n->value);
        walkConst(n->right, visit);
    }
    static int heightOf(const Node* n)
    {
        if (!n)
            return 0;
        int l = heightOf(n->left), r = heightOf(n->right);
        return 1 + (l > r ? l : r);
    }
    // Detaches the largest node of the subtree at link and returns it.
    static Node* takeMax(Node** link)
    {
        while ((*link)->right)
            link = &(*link)->right;
        Node* m = *link;
        *link = m->left;
        m->left = nullptr;
        return m;
    }
    static Node* takeMin(Node** link)
    {
        while ((*link)->left)
            link = &(*link)->left;
        Node* m = *link;
        *link = m->right;
        m->right = nullptr;
        return m;
    }
    static void rebalanceAt(Node*& n)
    {
        if (!n)
            return;
        int l = heightOf(n->left), r = heightOf(n->right);
        int diff = l - r;
        if (diff >= 2 || diff <= -2) {
            int steps = (diff > 0 ? diff : -diff) / 2;
            for (int i = 0; i < steps; ++i) {
                Node* old = n;
                Node* raised;
                if (diff > 0) {
                    if (!old->left)
                        break;
                    raised = takeMax(&old->left);
                    raised->left = old->left;
                    raised->right = old;
                    old->left = nullptr;
                    // old keeps its right subtree and becomes raised's right child
                } else {
                    if (!old->right)
                        break;
                    raised = takeMin(&old->right);
                    raised->right = old->right;
                    raised->left = old;
                    old->right = nullptr;
                }
                n = raised;
            }
        }
        rebalanceAt(n->left);
        rebalanceAt(n->right);
    }
};

}  // namespace Kelo
