#include "support/RtpCapture.h"

#include "support/Files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace Korvel::Testing {

std::vector<Bytes> CaptureRtp(const std::string& arguments)
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        throw std::runtime_error("no UDP socket");
    const int size = 32 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(sock);
        throw std::runtime_error("cannot bind a loopback port");
    }
    const std::string url = "rtp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                            "?localrtcpport=" + std::to_string(ntohs(address.sin_port) + 1);

    std::vector<Bytes> packets;
    std::atomic<bool> done = false;
    std::thread reader([&] {
        uint8_t packet[65536];
        // Two seconds of silence after ffmpeg has finished end the capture.
        for (int idle = 0; idle < 20;) {
            pollfd wait{sock, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0) {
                if (done)
                    ++idle;
                continue;
            }
            const ssize_t got = recv(sock, packet, sizeof packet, 0);
            if (got > 0)
                packets.emplace_back(packet, packet + got);
        }
    });
    RunCommand("ffmpeg -nostdin -loglevel error -y " + arguments + " -f rtp '" + url + "'");
    done = true;
    reader.join();
    close(sock);
    return packets;
}

} // namespace Korvel::Testing
