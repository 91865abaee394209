// The window structures of the grouping sweep: entry lists sorted by end2 (the window queue and
// the lists of the diagonal nodes), the four-slot link tables, and the diagonal tree (an AVL tree
// threaded in key order, with the search path kept in the strand context).
#include <cstdio>

#include "core/log.h"
#include "post/post_internal.h"

namespace {

// Nodes a search path may hold; a deeper path means the tree is corrupt (an AVL tree that high
// would need more nodes than memory can hold).
constexpr int32_t kMaxPathNodes = 255;

int32_t diagonal_key(const MA* ma) {
    return static_cast<int32_t>(static_cast<uint32_t>(ma->end1) - static_cast<uint32_t>(ma->end2));
}

[[noreturn]] void path_too_deep(bool insertion) {
    if (insertion)
        log_text("* Error : \"maximal avl tree heigh exceeded, (try with -w 0 parameter)\\n\" \n");
    else
        log_text("* Error : \"maximal avltree heigh exceeded, (try with -w 0 parameter)\" \n");
    kofa_exit(1);
}

void push_path(diag_tree_t* T, avl_node* n, uint8_t dir, bool insertion) {
    if (T->depth >= kMaxPathNodes) path_too_deep(insertion);
    T->path[T->depth] = n;
    T->dir[T->depth] = dir;
    T->depth += 1;
}

// The link that points to path[i]: the root, or the child slot of the node above it.
avl_node** link_to(diag_tree_t* T, int32_t i) { return i == 0 ? &T->root : &T->path[i - 1]->child[T->dir[i - 1]]; }

// Rotation at y, whose balance has reached +2 or -2 after an insertion; answers the new root of
// the subtree (every balance on it settles to 0).
avl_node* rebalance_after_insert(avl_node* y) {
    const int h = y->balance > 0 ? 1 : 0;  // the heavy side
    const int32_t sign = h ? 1 : -1;
    avl_node* x = y->child[h];
    if (x->balance == sign) {
        y->child[h] = x->child[1 - h];
        x->child[1 - h] = y;
        x->balance = y->balance = 0;
        return x;
    }
    avl_node* w = x->child[1 - h];
    x->child[1 - h] = w->child[h];
    w->child[h] = x;
    y->child[h] = w->child[1 - h];
    w->child[1 - h] = y;
    if (w->balance == sign) {
        y->balance = -sign;
        x->balance = 0;
    } else if (w->balance == 0) {
        x->balance = y->balance = 0;
    } else {
        x->balance = sign;
        y->balance = 0;
    }
    w->balance = 0;
    return w;
}

// The node of key, inserted (without entries) when absent.
avl_node* avl_insert(diag_tree_t* T, int32_t key, bool* created) {
    T->depth = 0;
    int32_t top = 0;  // path index of the deepest node whose balance was not 0
    for (avl_node* n = T->root; n;) {
        if (key == n->key) {
            *created = false;
            return n;
        }
        const uint8_t d = key > n->key ? 1 : 0;
        if (n->balance != 0) top = T->depth;
        push_path(T, n, d, true);
        n = n->child[d];
    }
    avl_node* leaf = new_avl_node();
    leaf->key = key;
    *created = true;
    if (T->depth == 0) {
        T->root = leaf;
        return leaf;
    }
    T->path[T->depth - 1]->child[T->dir[T->depth - 1]] = leaf;
    for (int32_t i = top; i < T->depth; ++i) T->path[i]->balance += T->dir[i] ? 1 : -1;
    avl_node* y = T->path[top];
    if (y->balance == 2 || y->balance == -2) *link_to(T, top) = rebalance_after_insert(y);
    return leaf;
}

// Exact search; the path ends with the node found, which is also kept in found.
avl_node* avl_find(diag_tree_t* T, int32_t key) {
    T->depth = 0;
    T->found = nullptr;
    for (avl_node* n = T->root; n;) {
        const uint8_t d = key > n->key ? 1 : 0;
        push_path(T, n, d, false);
        if (key == n->key) {
            T->found = n;
            return n;
        }
        n = n->child[d];
    }
    return nullptr;
}

// Removes the last node of the recorded path from the tree (the node itself is not freed).
void avl_remove_found(diag_tree_t* T) {
    const int32_t k = T->depth - 1;
    avl_node* p = T->path[k];
    if (!p->child[1]) {
        *link_to(T, k) = p->child[0];
        T->depth = k;
    } else {
        avl_node* r = p->child[1];
        if (!r->child[0]) {
            r->child[0] = p->child[0];
            r->balance = p->balance;
            *link_to(T, k) = r;
            T->path[k] = r;
            T->dir[k] = 1;
        } else {
            // Two children: the successor s takes p's place.
            T->dir[k] = 1;
            avl_node* s;
            for (;;) {
                push_path(T, r, 0, false);
                s = r->child[0];
                if (!s->child[0]) break;
                r = s;
            }
            s->child[0] = p->child[0];
            r->child[0] = s->child[1];
            s->child[1] = p->child[1];
            s->balance = p->balance;
            *link_to(T, k) = s;
            T->path[k] = s;
        }
    }
    // Back up the path while the subtree below got lower.
    for (int32_t i = T->depth - 1; i >= 0; --i) {
        avl_node* y = T->path[i];
        const int c = T->dir[i];  // the side that got lower
        y->balance += c ? -1 : 1;
        if (y->balance == (c ? -1 : 1)) break;  // height unchanged
        if (y->balance == 0) continue;           // lower by one, go on
        const int h = 1 - c;                     // the heavy side
        const int32_t sign = h ? 1 : -1;
        avl_node* x = y->child[h];
        if (x->balance == -sign) {
            avl_node* w = x->child[c];
            x->child[c] = w->child[h];
            w->child[h] = x;
            y->child[h] = w->child[c];
            w->child[c] = y;
            if (w->balance == sign) {
                x->balance = 0;
                y->balance = -sign;
            } else if (w->balance == 0) {
                x->balance = y->balance = 0;
            } else {
                x->balance = sign;
                y->balance = 0;
            }
            w->balance = 0;
            *link_to(T, i) = w;
        } else {
            y->child[h] = x->child[c];
            x->child[c] = y;
            *link_to(T, i) = x;
            if (x->balance == 0) {
                x->balance = -sign;
                y->balance = sign;
                break;
            }
            x->balance = y->balance = 0;
        }
    }
    T->depth = 0;
    T->found = nullptr;
}

void unlink_entry(list_MA** head, list_MA** tail, list_MA* e) {
    if (e->pred)
        e->pred->succ = e->succ;
    else
        *head = e->succ;
    if (e->succ)
        e->succ->pred = e->pred;
    else
        *tail = e->pred;
    e->succ = e->pred = nullptr;
}

void free_entry(list_MA* e) {
    delete e->customer;
    delete e->producer;
    delete e;
}

// Takes node n, the last node of the recorded path and now without entries, out of the thread
// and the tree, and frees it.
void drop_node(diag_tree_t* T, avl_node* n) {
    if (n->pred) n->pred->succ = n->succ;
    if (n->succ) n->succ->pred = n->pred;
    avl_remove_found(T);
    delete n;
}

}  // namespace

list_MA* queue_push_and_sort_MA(list_MA** head, list_MA** tail, MA* ma) {
    list_MA* e = checked_new<list_MA>("new_list_MA", "\"queue_push_and_sort_MA\"");
    e->ma = ma;
    list_MA* after = *tail;
    while (after && after->ma->end2 > ma->end2) after = after->pred;
    e->pred = after;
    e->succ = after ? after->succ : *head;
    if (e->succ)
        e->succ->pred = e;
    else
        *tail = e;
    if (after)
        after->succ = e;
    else
        *head = e;
    return e;
}

list_MA* queue_extract_MA(list_MA** head, list_MA** tail, MA* ma) {
    list_MA* e = *head;
    while (e && e->ma != ma) e = e->succ;
    if (!e) {
        print_warning("queue_extract_MA() : missing MA in the queue");
        return nullptr;
    }
    unlink_entry(head, tail, e);
    return e;
}

list_MA* queue_pop_MA(list_MA** head, list_MA** tail) {
    list_MA* e = *head;
    if (e) unlink_entry(head, tail, e);
    return e;
}

table_MA* new_table_MA(const char* var, const char* func) { return checked_new<table_MA>(var, func); }

int32_t table_MA_insert(table_MA* table, list_MA* entry, int32_t value, list_MA* owner) {
    list_MA* evicted = nullptr;
    int32_t i;
    if (table->count < 4) {
        i = table->count;
        table->count += 1;
    } else {
        if (table->value[3] >= value) return 0;
        evicted = table->entry[3];
        i = 3;
    }
    while (i > 0 && table->value[i - 1] < value) {
        table->value[i] = table->value[i - 1];
        table->entry[i] = table->entry[i - 1];
        --i;
    }
    table->value[i] = value;
    table->entry[i] = entry;
    if (evicted) {
        // A freed entry keeps no tables of its own: its side of the pair is already gone.
        if (table == owner->producer) {
            if (!evicted->freed) table_MA_delete(evicted->customer, owner);
        } else if (table == owner->customer) {
            if (!evicted->freed) table_MA_delete(evicted->producer, owner);
        } else {
            print_warning("table_MA_insert() : missing l in concurrent list");
        }
    }
    return 1;
}

void table_MA_delete(table_MA* table, list_MA* entry) {
    for (int32_t i = 0; i < table->count; ++i) {
        if (table->entry[i] != entry) continue;
        for (int32_t j = i + 1; j < table->count; ++j) {
            table->value[j - 1] = table->value[j];
            table->entry[j - 1] = table->entry[j];
        }
        table->count -= 1;
        table->value[table->count] = 0;
        table->entry[table->count] = nullptr;
        return;
    }
    print_warning("table_MA_delete() element not found");
}

avl_node* tree_neighbour(const diag_tree_t* T, int32_t key) {
    avl_node* below = nullptr;  // largest key smaller than key
    avl_node* above = nullptr;  // smallest key larger than key
    for (avl_node* n = T->root; n;) {
        if (key == n->key) return n;
        if (n->key < key) {
            below = n;
            n = n->child[1];
        } else {
            above = n;
            n = n->child[0];
        }
    }
    return below ? below : above;
}

avl_node* new_avl_node() { return checked_new<avl_node>("n", "\"new_avl_node\""); }

list_MA* new_data(avl_node* node, avl_node* neighbour, MA* ma) {
    node->key = diagonal_key(ma);
    list_MA* first = checked_new<list_MA>("first", "\"new_data()\"");
    first->ma = ma;
    node->head = node->tail = first;
    if (!neighbour) {
        node->pred = node->succ = nullptr;
    } else if (node->key < neighbour->key) {
        node->pred = neighbour->pred;
        node->succ = neighbour;
        if (neighbour->pred) neighbour->pred->succ = node;
        neighbour->pred = node;
    } else {
        node->pred = neighbour;
        node->succ = neighbour->succ;
        if (neighbour->succ) neighbour->succ->pred = node;
        neighbour->succ = node;
    }
    // The entry is in place before its tables are taken, so that clear_tree can release
    // everything after a failed allocation.
    first->customer = new_table_MA("first->customer", "\"new_data()\"");
    first->producer = new_table_MA("first->producer", "\"new_data()\"");
    return first;
}

list_MA* tree_insert_MA(diag_tree_t* T, MA* ma) {
    const int32_t key = diagonal_key(ma);
    avl_node* s = tree_neighbour(T, key);
    bool created = false;
    avl_node* node = avl_insert(T, key, &created);
    if (node->head) {
        list_MA* l = queue_push_and_sort_MA(&node->head, &node->tail, ma);
        l->customer = new_table_MA("l->customer", "\"main_regroup\"");
        l->producer = new_table_MA("l->producer", "\"main_regroup\"");
        return l;
    }
    return new_data(node, s, ma);
}

list_MA* tree_q_delete(diag_tree_t* T, MA* ma) {
    avl_node* n = avl_find(T, diagonal_key(ma));
    if (!n) {
        print_warning("tree_q_delete() searched element not found : data empty");
        return nullptr;
    }
    list_MA* e = queue_extract_MA(&n->head, &n->tail, ma);
    if (!n->head) drop_node(T, n);
    return e;
}

void mark_entry_freed(list_MA* entry, feature* f) {
    if (entry->freed) return;
    entry->freed = true;
    delete entry->customer;
    delete entry->producer;
    entry->customer = entry->producer = nullptr;
    entry->next_freed = f->freed_entries;
    f->freed_entries = entry;
}

void clear_tree(feature* f) {
    diag_tree_t* T = &f->diag_tree;
    while (T->root) {
        avl_node* root = T->root;
        if (!root->head) {
            // A node left without entry by a failed allocation.
            avl_find(T, root->key);
            drop_node(T, root);
            continue;
        }
        MA* ma = root->head->ma;
        list_MA* q = queue_extract_MA(&f->window_queue_head, &f->window_queue_tail, ma);
        if (q)
            free_entry(q);
        else
            print_warning("clear_tree() : missing prod_and_cust in Q ");
        list_MA* t = tree_q_delete(T, ma);
        if (t) {
            free_entry(t);
        } else {
            print_warning("clear_tree() : missing prod_and_cust in T ");
            // The record no longer matches its node (its key changed while in the tree): take
            // the entry out of the root directly so that the loop always ends.
            list_MA* e = root->head;
            unlink_entry(&root->head, &root->tail, e);
            free_entry(e);
            if (!root->head) {
                avl_find(T, root->key);
                drop_node(T, root);
            }
        }
    }
    // Entries of Q whose record had no tree entry.
    while (list_MA* q = queue_pop_MA(&f->window_queue_head, &f->window_queue_tail)) free_entry(q);
    while (f->freed_entries) {
        list_MA* next = f->freed_entries->next_freed;
        delete f->freed_entries;
        f->freed_entries = next;
    }
    T->root = nullptr;
    T->depth = 0;
    T->found = nullptr;
}
