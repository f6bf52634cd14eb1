#include "http/http_client.h"

namespace kv {

// Placeholder until the client is built: nothing is sent and no completion runs.
HttpConnection* HttpGet(NetworkThread& net, std::string_view url, void* user,
                        HttpCompletion completion, std::string_view file_path,
                        HttpProgress progress) {
    (void)net;
    (void)url;
    (void)user;
    (void)completion;
    (void)file_path;
    (void)progress;
    return nullptr;
}

void HttpCancel(HttpConnection& connection) {
    (void)connection;
}

}  // namespace kv
