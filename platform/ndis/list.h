#pragma once

#include <cstddef>

namespace qv::platform::ndis {

// A doubly linked list threaded through the entries themselves, so that queueing a
// request or a packet never allocates. A head links to itself when the list is empty.
struct ListEntry {
    ListEntry* next = this;
    ListEntry* prev = this;
};

inline void InitializeListHead(ListEntry* head) { head->next = head->prev = head; }

inline bool IsListEmpty(const ListEntry* head) { return head->next == head; }

inline void InsertTailList(ListEntry* head, ListEntry* entry) {
    entry->prev = head->prev;
    entry->next = head;
    head->prev->next = entry;
    head->prev = entry;
}

inline void InsertHeadList(ListEntry* head, ListEntry* entry) {
    entry->next = head->next;
    entry->prev = head;
    head->next->prev = entry;
    head->next = entry;
}

// Unlinks the entry and leaves it linked to itself, so a second removal is harmless.
inline void RemoveEntryList(ListEntry* entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    InitializeListHead(entry);
}

// Null when the list is empty.
inline ListEntry* RemoveHeadList(ListEntry* head) {
    if (IsListEmpty(head)) return nullptr;
    ListEntry* entry = head->next;
    RemoveEntryList(entry);
    return entry;
}

}  // namespace qv::platform::ndis
