#pragma once

// Thread sanitizer's build only: a scope in which the sanitizer neither records this thread's
// accesses nor learns an order from its locks and atomics. The hooks' own bookkeeping runs in it, so
// that it orders no thread after another.
class Unseen
{
public:
    Unseen();
    ~Unseen();

    Unseen(const Unseen&) = delete;
    Unseen& operator=(const Unseen&) = delete;
};
