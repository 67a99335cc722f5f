// A module library for the bridge's module and event tests, loaded by name.
// Its methods, called by name:
//   voids           the number of its ten arguments that are void values
//   echo            its first argument
//   sendFromThread  sends event a0 with the text a1 from a thread of its own
//                   and waits for it; returns that thread's identifier
//   image           a "ref" value holding an image of a0 x a1 bytes whose
//                   byte i is (i * 7 + 3) mod 256

#include "kyImage.h"
#include "kyModule.h"
#include "kyThread.h"

#include <thread>
#include <vector>

class kyBridgeTestModule : public kyModule
{
public:
    using kyModule::invokeMethod;

    kyDynamicType invokeMethod(const kyString& method, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                               const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                               const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        if (method == kyString("voids")) {
            const kyDynamicType* values[10] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
            int count = 0;
            for (const kyDynamicType* value : values)
                if (value->getDynamicType() == kyString("void"))
                    ++count;
            return kyDynamicType(static_cast<double>(count));
        }
        if (method == kyString("echo"))
            return a0;
        if (method == kyString("sendFromThread")) {
            const auto id = static_cast<unsigned long long>(a0.getNumber());
            const kyDynamicType text = a1;
            unsigned int threadID = 0;
            std::thread sender([&] {
                threadID = kyThread::getThreadID();
                sendEvent(id, text);
            });
            sender.join();
            return kyDynamicType(static_cast<double>(threadID));
        }
        if (method == kyString("image")) {
            const auto width = static_cast<unsigned int>(a0.getNumber());
            const auto height = static_cast<unsigned int>(a1.getNumber());
            std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * height);
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
            kyImage* image = new kyImage("pixels");
            image->setSize(width, height, 1);
            image->setArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
            return kyDynamicType(static_cast<const kyReference*>(image));
        }
        return kyModule::invokeMethod(method, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    }
};

KY_MODULE(kyBridgeTestModule);
