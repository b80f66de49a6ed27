// Objects of which each thread owns one: a thread takes one on first use and gives it back when
// it ends, to be taken by the next thread that asks. None is ever freed, so another thread may
// still touch one a moment after its owner ended, and all stay reachable from one list, which
// can be walked without a lock.
//
// The end of a thread is noticed through a thread-specific key rather than a thread_local with
// a destructor: registering such a destructor allocates a record per thread that the C library
// alone points to, which leak checkers cannot always see while the thread is alive.
#pragma once

#include <pthread.h>

#include <atomic>
#include <new>

#include "support/SymbolAttributes.h"

namespace binder_host {

template <typename T>
class ThreadOwned {
public:
    // This thread's object; null when none can be had (out of memory) or the thread is ending.
    static T* mine() {
        Node* node = tNode;
        if (node != nullptr) return &node->value;
        return claim();
    }

    // Calls `visit` with every object ever handed out, owned or not.
    template <typename Visit>
    static void forEach(Visit&& visit) {
        for (Node* node = sHead.load(std::memory_order_acquire); node != nullptr;
             node = node->next) {
            visit(node->value);
        }
    }

private:
    struct Node {
        T value;
        std::atomic<bool> owned{false};
        Node* next = nullptr;
    };

    struct EndKey {
        pthread_key_t key{};
        bool made = false;
        EndKey() { made = pthread_key_create(&key, &giveBack) == 0; }
    };

    static T* claim() {
        if (tEnded) return nullptr;
        // Never deleted: threads may end after static objects are gone.
        static const EndKey* endKey = new (std::nothrow) EndKey();
        if (endKey == nullptr || !endKey->made) return nullptr;
        Node* node = takeFree();
        if (node == nullptr) {
            node = new (std::nothrow) Node();
            if (node == nullptr) return nullptr;
            node->owned.store(true, std::memory_order_relaxed);
            Node* head = sHead.load(std::memory_order_relaxed);
            do {
                node->next = head;
            } while (!sHead.compare_exchange_weak(head, node, std::memory_order_release,
                                                  std::memory_order_relaxed));
        }
        if (pthread_setspecific(endKey->key, node) != 0) {
            node->owned.store(false, std::memory_order_release);
            return nullptr;
        }
        tNode = node;
        return &node->value;
    }

    static Node* takeFree() {
        for (Node* node = sHead.load(std::memory_order_acquire); node != nullptr;
             node = node->next) {
            bool owned = false;
            if (!node->owned.load(std::memory_order_relaxed) &&
                node->owned.compare_exchange_strong(owned, true, std::memory_order_acquire)) {
                return node;
            }
        }
        return nullptr;
    }

    // Run as the thread ends, after its thread_local objects are destroyed.
    static void giveBack(void* node) {
        tNode = nullptr;
        tEnded = true;
        // What this thread wrote into the object goes to its next owner.
        static_cast<Node*>(node)->owned.store(false, std::memory_order_release);
    }

    static inline std::atomic<Node*> sHead{nullptr};
    static thread_local Node* tNode BINDER_HOST_STATIC_TLS;
    static thread_local bool tEnded BINDER_HOST_STATIC_TLS;
};

template <typename T>
thread_local typename ThreadOwned<T>::Node* ThreadOwned<T>::tNode = nullptr;

template <typename T>
thread_local bool ThreadOwned<T>::tEnded = false;

}  // namespace binder_host
