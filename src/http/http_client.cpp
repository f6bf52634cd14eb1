/*
 * HttpGet creates the connection on the heap and registers it with the network thread, where it
 * runs on its own; HttpCancel only passes the request on to it.
 */
#include "http/http_client.h"

#include "http/http_connection.h"

namespace kv {

HttpConnection* HttpGet(NetworkThread& net, std::string_view url, void* user,
                        HttpCompletion completion, std::string_view file_path,
                        HttpProgress progress) {
    auto* connection = new HttpConnection(net, url, user, completion, file_path, progress);
    connection->Register();
    return connection;
}

void HttpCancel(HttpConnection& connection) {
    connection.Cancel();
}

}  // namespace kv
