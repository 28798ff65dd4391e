// The Node-API addon of the orvixlib npm package: OrvixLib's four calls,
// from the shared library the package carries beside the addon, loaded by
// the path index.js gives. Each call runs either on the calling thread
// (the Sync forms) or on libuv's thread pool with a Promise, never on the
// event loop: the library's calls block for their whole exchange.
#include <napi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library_loader.h"

namespace {

using orvix::node::Calls;

// One call's arguments, copied off the JavaScript heap so that a pool
// thread can make the call.
struct CallArguments {
    bool initializing = false;
    bool with_id = false;
    std::int32_t id = 0;
    std::int32_t port = 0;
    std::string payload;  // the request's bytes; no zero byte inside
    std::int32_t capacity = 0;
};

struct CallOutcome {
    std::int32_t result = 0;
    std::vector<char> reply;
};

Calls* loaded = nullptr;  // set once by load(); the library stays loaded for the process

CallOutcome make_call(const CallArguments& call) {
    CallOutcome outcome;
    // One byte more than the capacity: the library ends a reply with a zero.
    std::vector<char> buffer(static_cast<std::size_t>(call.capacity) + 1);
    std::int32_t size = call.capacity;
    if (call.initializing) {
        outcome.result = call.with_id ? loaded->initialize_id(call.id, call.port, buffer.data(), &size)
                                      : loaded->initialize(call.port, buffer.data(), &size);
    } else {
        outcome.result = call.with_id
                             ? loaded->request_id(call.id, call.payload.c_str(), 0, buffer.data(), &size)
                             : loaded->request(call.payload.c_str(), 0, buffer.data(), &size);
    }
    if (outcome.result == 0) outcome.reply.assign(buffer.data(), buffer.data() + size);
    return outcome;
}

Napi::Object outcome_object(Napi::Env env, const CallOutcome& outcome) {
    Napi::Object object = Napi::Object::New(env);
    object.Set("result", Napi::Number::New(env, outcome.result));
    object.Set("bytes", Napi::Buffer<char>::Copy(env, outcome.reply.data(), outcome.reply.size()));
    return object;
}

// call(initializing, id or null, port or payload Buffer, capacity): the
// arguments are checked in index.js.
CallArguments arguments_of(const Napi::CallbackInfo& info) {
    CallArguments call;
    call.initializing = info[0].As<Napi::Boolean>().Value();
    call.with_id = !info[1].IsNull() && !info[1].IsUndefined();
    if (call.with_id) call.id = info[1].As<Napi::Number>().Int32Value();
    if (call.initializing) {
        call.port = info[2].As<Napi::Number>().Int32Value();
    } else {
        Napi::Buffer<char> payload = info[2].As<Napi::Buffer<char>>();
        call.payload.assign(payload.Data(), payload.Length());
    }
    call.capacity = info[3].As<Napi::Number>().Int32Value();
    return call;
}

class CallWorker : public Napi::AsyncWorker {
public:
    CallWorker(Napi::Env env, CallArguments call)
        : Napi::AsyncWorker(env, "orvixlib.call"), call_(std::move(call)), deferred_(env) {}

    Napi::Promise promise() { return deferred_.Promise(); }

    void Execute() override { outcome_ = make_call(call_); }
    void OnOK() override { deferred_.Resolve(outcome_object(Env(), outcome_)); }
    void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

private:
    CallArguments call_;
    CallOutcome outcome_;
    Napi::Promise::Deferred deferred_;
};

bool require_loaded(Napi::Env env) {
    if (loaded != nullptr) return true;
    Napi::Error::New(env, "the OrvixLib library has not been loaded").ThrowAsJavaScriptException();
    return false;
}

Napi::Value load(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    const std::string path = info[0].As<Napi::String>().Utf8Value();
    if (loaded != nullptr) return env.Undefined();
    std::string error;
    loaded = orvix::node::load_library(path, error);
    if (loaded == nullptr) Napi::Error::New(env, error).ThrowAsJavaScriptException();
    return env.Undefined();
}

Napi::Value call_sync(const Napi::CallbackInfo& info) {
    if (!require_loaded(info.Env())) return info.Env().Undefined();
    return outcome_object(info.Env(), make_call(arguments_of(info)));
}

Napi::Value call_async(const Napi::CallbackInfo& info) {
    if (!require_loaded(info.Env())) return info.Env().Undefined();
    auto* worker = new CallWorker(info.Env(), arguments_of(info));
    Napi::Promise promise = worker->promise();
    worker->Queue();  // the worker deletes itself once settled
    return promise;
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
    exports.Set("load", Napi::Function::New(env, load));
    exports.Set("callSync", Napi::Function::New(env, call_sync));
    exports.Set("call", Napi::Function::New(env, call_async));
    return exports;
}

}  // namespace

NODE_API_MODULE(orvixlib, init)
