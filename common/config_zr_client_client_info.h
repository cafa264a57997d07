/*
 * Holds the texts of one configuration section and hands them out by value. The getters and
 * setters touch only memory; ToXML and FromXML exchange the whole set with an XML element, driven
 * by a static table that the source file defines. No text is checked or changed on the way in, so
 * an empty string is stored like any other.
 */
#pragma once

#include <string>

#include "common/xml_exchange_data.h"

// A forward declaration is enough, since the class only takes references to the element.
class CXMLElement;

// The "client" section of qvclient.dat: what the installation fixes about the product's
// components, the adapter and the pipes. Texts are kept as they stand (spaces included).
class CConfigZRClientClientInfo : public CXMLExchangeData {
public:
    // Each getter returns a copy, so a caller may keep the text after the object changes or is
    // destroyed.
    std::string GetProduct() const { return product_; }
    std::string GetVersion() const { return version_; }
    std::string GetService() const { return service_; }
    std::string GetScApp() const { return scapp_; }
    std::string GetUninstall() const { return uninstall_; }
    std::string GetDriver() const { return driver_; }
    std::string GetUpdater() const { return updater_; }
    std::string GetInf() const { return inf_; }
    // The base of the adapters' connection names.
    std::string GetName() const { return name_; }
    std::string GetHardwareId() const { return hardwareid_; }
    std::string GetRegistry() const { return registry_; }
    std::string GetPipeScToSvc() const { return pipesctosvc_; }
    std::string GetPipeSvcToSc() const { return pipesvctosc_; }
    std::string GetInstallFolder() const { return installfolder_; }

    // The setters take their text by value and move it in: a temporary is not copied again, and a
    // caller's own string stays intact unless it is moved.
    void SetProduct(std::string value) { product_ = std::move(value); }
    void SetVersion(std::string value) { version_ = std::move(value); }
    void SetService(std::string value) { service_ = std::move(value); }
    void SetScApp(std::string value) { scapp_ = std::move(value); }
    void SetUninstall(std::string value) { uninstall_ = std::move(value); }
    void SetDriver(std::string value) { driver_ = std::move(value); }
    void SetUpdater(std::string value) { updater_ = std::move(value); }
    void SetInf(std::string value) { inf_ = std::move(value); }
    void SetName(std::string value) { name_ = std::move(value); }
    void SetHardwareId(std::string value) { hardwareid_ = std::move(value); }
    void SetRegistry(std::string value) { registry_ = std::move(value); }
    void SetPipeScToSvc(std::string value) { pipesctosvc_ = std::move(value); }
    void SetPipeSvcToSc(std::string value) { pipesvctosc_ = std::move(value); }
    void SetInstallFolder(std::string value) { installfolder_ = std::move(value); }

    // Both return false at the first element that fails, without undoing the ones already handled.
    bool ToXML(CXMLElement& parent);
    bool FromXML(CXMLElement& parent);

private:
    // Only declared here; the pointers to private members in the table are allowed because the
    // type is nested in the class.
    struct Element;
    static const Element kElements[];

    // The declaration order has no effect on the file: driver_ stands before updater_ here, but
    // the table puts "updater" first.
    std::string product_;
    std::string version_;
    std::string service_;
    std::string scapp_;
    std::string uninstall_;
    std::string driver_;
    std::string updater_;
    std::string inf_;
    std::string name_;
    std::string hardwareid_;
    std::string registry_;
    std::string pipesctosvc_;
    std::string pipesvctosc_;
    std::string installfolder_;
};
