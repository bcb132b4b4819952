// Frames sent from several threads at once (the window's Send button, the periodic thread,
// the reader answering remote frames): the trace shows them in the order they went on the
// wire.
#include "fault_util.h"

#include "engine/pelmora_manager.h"
#include "tools/adapter_sim.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(SendOrder, ConcurrentSendersTraceInTheOrderOfTheWire) {
    TFaultDir dir;
    TAdapterSimOptions options;
    options.Paced = false;
    TAdapterSimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    TPelmoraManager engine(false);
    ASSERT_TRUE(engine.OpenPort(sim.GetPortName())) << engine.LastError().Code;
    ASSERT_TRUE(engine.Start());
    const size_t handshake = sim.GetReceivedCount();

    constexpr int Senders = 3, PerSender = 400;
    std::vector<std::thread> senders;
    for (int t = 0; t < Senders; ++t)
        senders.emplace_back([&engine, t] {
            for (int i = 0; i < PerSender; ++i) {
                TCanFrame frame;
                frame.Id = 0x100 + static_cast<uint32_t>(t);
                frame.Dlc = 2;
                frame.Data[0] = static_cast<uint8_t>(i);
                frame.Data[1] = static_cast<uint8_t>(i >> 8);
                frame.IsStandard = true;
                // The queue is bounded: a sender that wants every frame out holds back
                // while it is full, as the slcan gateway does.
                while (!engine.SendFrame(frame))
                    std::this_thread::yield();
            }
        });
    for (auto& s : senders)
        s.join();
    ASSERT_TRUE(sim.WaitForReceived(handshake + Senders * PerSender, 10000))
        << sim.GetReceivedCount() - handshake << " of " << Senders * PerSender;

    std::vector<TPelmoraTraceItem> traced;
    engine.TraceList().CopyItems(0, engine.TraceList().GetCount(), traced);
    std::vector<TCanFrame> wire;
    for (const TSimPacket& packet : sim.GetReceivedPackets())
        if (!packet.IsService)
            wire.push_back(packet.Frame);
    ASSERT_EQ(traced.size(), wire.size());
    for (size_t i = 0; i < wire.size(); ++i) {
        ASSERT_EQ(traced[i].Direction, 1);
        ASSERT_TRUE(traced[i].Id == wire[i].Id && traced[i].Data == wire[i].Data)
            << "entry " << i << " of the trace is not the frame on the wire there";
    }
    engine.Stop();
    engine.ClosePort();
}
