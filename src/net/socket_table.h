// SocketTable: every registered socket of the program, in one array.
//
// Each socket knows its index. Removing a socket moves the last one into the freed index,
// so the array never has holes and a loop over it that looks at the same index again after
// a removal sees every socket once. Network thread (or EngineLock holders) only.
#pragma once

#include <cstddef>
#include <vector>

namespace kv {

class NetSocket;

class SocketTable {
  public:
    SocketTable() { sockets_.reserve(512); }

    int size() const { return static_cast<int>(sockets_.size()); }
    NetSocket* operator[](int index) const { return sockets_[static_cast<size_t>(index)]; }

    // Appends the socket; its index becomes its position.
    void Add(NetSocket* socket);
    // Takes the socket at `index` out: the last socket moves into that index and is told.
    void RemoveAt(int index);

  private:
    std::vector<NetSocket*> sockets_;
};

}  // namespace kv
