// A program that is not our browser but answers like one: it listens on
// 127.0.0.1 at the port given first and answers /json/version and /json as
// a DevTools endpoint would, until it is killed. Any further arguments are
// only carried in its command line (a profile switch it does not use).
// It writes one line per request to the file given second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int port = std::atoi(argv[1]);
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return 3;
  // Opened, never made: the test makes it, writable for whoever runs this.
  std::FILE* seen = std::fopen(argv[2], "r+");
  if (!seen) return 4;
  const std::string ws = "ws://127.0.0.1:" + std::to_string(port) + "/devtools/";
  while (true) {
    const int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    const ssize_t n = ::read(c, buf, sizeof buf - 1);
    if (n <= 0) {  // a connection that asked nothing (a look whether the port is taken)
      ::close(c);
      continue;
    }
    std::string req(buf, n > 0 ? static_cast<size_t>(n) : 0);
    const std::string line = req.substr(0, req.find('\r'));
    std::fprintf(seen, "%s\n", line.c_str());
    std::fflush(seen);
    std::string body = "{}";
    if (line.rfind("GET /json/version", 0) == 0)
      body = R"({"Browser":"Chrome/120.0.0.0","webSocketDebuggerUrl":")" + ws + R"(browser/b"})";
    else if (line.rfind("GET /json", 0) == 0)
      body = R"([{"id":"P","type":"page","url":"https://casino.test/","webSocketDebuggerUrl":")" + ws + R"(page/P"}])";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ssize_t w = ::write(c, reply.data(), reply.size());
    (void)w;
    ::close(c);
  }
}
