#pragma once

// The plug-in's editor opened the way an LV2 host opens it: in an X window of the
// test's own, given the instance through instance-access, and driven by idle calls.
// Needs an X display (xvfb-run); hasDisplay() says whether there was one.

#include "Lv2Plugin.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace lv2test
{
class Lv2EditorHost
{
public:
    Lv2EditorHost (lv2host::Lv2Bundle& bundle, lv2host::Lv2Plugin& plugin, LV2UI_Write_Function write)
    {
        // Errors are left to the connection's owner, as GTK hosts do: without a window
        // manager some of the editor's window properties name atoms that do not exist.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, 0);
        XMapWindow (display, parent);
        XFlush (display);
        void* library = dlopen (TALVO_BUILT_LV2_BUNDLE "/Talvo.so", RTLD_NOW | RTLD_LOCAL);
        const auto entry = library != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor")) : nullptr;
        ui = entry != nullptr ? entry (0) : nullptr;
        if (ui == nullptr)
            return;
        const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, plugin.getHandle() };
        const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature mapFeature { LV2_URID__map, bundle.getMap().mapFeature() };
        const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[] = { &instanceAccess, &parentFeature, &mapFeature, &idleFeature, nullptr };
        LV2UI_Widget widget = nullptr;
        handle = ui->instantiate (ui, bundle.uri().c_str(), bundle.bundlePath().c_str(), write, nullptr, &widget, features);
        idleInterface = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
    }

    ~Lv2EditorHost()
    {
        if (handle != nullptr)
            ui->cleanup (handle);
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    Lv2EditorHost (const Lv2EditorHost&) = delete;
    Lv2EditorHost& operator= (const Lv2EditorHost&) = delete;

    bool hasDisplay() const { return display != nullptr; }
    bool isOpen() const { return handle != nullptr && idleInterface != nullptr; }
    // The host's idle call; 0 while the editor stays open.
    int idle() { return idleInterface->idle (handle); }

    // What the screen shows of the host's window (the editor inside it), as pixels.
    std::vector<unsigned long> pixels()
    {
        XSync (display, False);
        std::vector<unsigned long> out;
        const int w = std::min ((int) width, DisplayWidth (display, DefaultScreen (display)));
        const int h = std::min ((int) height, DisplayHeight (display, DefaultScreen (display)));
        if (XImage* image = XGetImage (display, DefaultRootWindow (display), 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
        {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    out.push_back (XGetPixel (image, x, y));
            XDestroyImage (image);
        }
        return out;
    }

private:
    static constexpr unsigned width = 1500, height = 320;
    Display* display = nullptr;
    Window parent = 0;
    const LV2UI_Descriptor* ui = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
};
} // namespace lv2test
