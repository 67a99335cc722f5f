#ifndef KYKYLREADER_H
#define KYKYLREADER_H

#include "kyDbExport.h"
#include "kyDynamicArray.h"
#include "kyGroup.h"
#include "kyMatrix.h"
#include "kyNode.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyVec.h"
#include "kyWeight.h"
#include "kyWeightValue.h"
#include "kyXmlSax.h"

#include <memory>
#include <unordered_map>
#include <vector>

class kyDynamicLoader;
class kyFrame;
class kyKYLReaderParser;

/// The reader of kyl scene documents: an XML reader whose element handlers
/// (registered by kyDbManager_kyl) build the scene. It keeps what the
/// handlers share while one document is read:
/// - the current node, object and group, and the top node (the first node
///   element of the document, the loaded scene);
/// - the current group and object saved at every element start and restored
///   at its end, so a group made current by an element lasts until its end;
/// - the id table from element ids to the objects already read;
/// - the values the value parsers read last.
///
/// It follows the processing instruction "include" (a scene loaded from the
/// URL in its data, resolved against the document's own URL, appended to the
/// current group), and turns "kyDyn" containers into user data of the current
/// object. Includes nest at most MAX_INCLUDE_DEPTH deep and never reopen a
/// document that is still being read on this thread: such an include is
/// skipped with a warning. An include met while no group is current adds
/// nothing and warns.
///
/// One document per reader; one thread.
class KYDB_EXPORT kyKYLReader : public kyXmlSax
{
    KY_DECLARE_TYPE()

public:
    /// Deepest nesting of include instructions on one thread.
    static constexpr unsigned int MAX_INCLUDE_DEPTH = 32;

    kyKYLReader();
    ~kyKYLReader() override;

    /// The reader behind sax, or null when sax is another kind of XML parser.
    static kyKYLReader* cast(kyXmlSax& sax)
    {
        return sax.isOfType(getClassType()) ? static_cast<kyKYLReader*>(&sax) : nullptr;
    }

    /// Reads one document; while it reads, its URL counts as open for the
    /// include instructions of this thread.
    void read(kySerializeAdapter* adapter) override;

    bool onElementStart(const kyString& name, unsigned int level) override;
    bool onElementEnd(const kyString& name, unsigned int level) override;
    bool onProcessingInstruction(const kyString& target, const kyString& data, unsigned int level) override;
    bool onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int level) override;
    bool onCharData(const kyString& text, unsigned int level) override;

    /// Hands the loaded scene over (null when the document held no node):
    /// the current group and node, the group stack and the id table are
    /// emptied; the node keeps the reference count it had outside the reader.
    kyNode* getNode();

    /// Bytes of the document read so far plus those left: the most that
    /// anything the document declares can need.
    unsigned long long getInputBound();

    /// The object entered under id, or null.
    kyReference* getReference(unsigned int id) const;
    /// Enters object under id (the table holds a reference); false, changing
    /// nothing, when id is taken.
    bool registerReference(unsigned int id, kyReference* object);
    /// The URL a document names (key references expanded), resolved against
    /// the document's own URL unless it has a scheme or starts with "/".
    kyString resolveLinkedURL(const kyString& text);
    /// Loads the scene a document links to by url (an include or a chain,
    /// named by kind in the warnings) with the stream's load flags, never
    /// from raw memory. Null, with a warning, when url names a document
    /// still being read on this thread or links nest deeper than
    /// MAX_INCLUDE_DEPTH; null when it does not load.
    kyNode* loadLinkedDocument(const kyString& url, const char* kind);

    /// Runs the handler registered under element on object; without one the
    /// error "Missing KYL Reader class %s" and KY_PARSE_ERROR.
    kyParseResult readNodeData(const kyString& element, kyRefPointer<kyReference>& object);

    /// Takes the first text that stands directly in the current element
    /// (wherever it stands among the nested elements) as a comma-separated
    /// list of up to count frame durations of frame. Values the list does not
    /// give stay undefined; a malformed list ends the load with the value
    /// parser's error.
    void expectFrameDurations(kyFrame* frame, unsigned int count);
    /// Requests loading (load) or unloading of loader at the end of the
    /// current element, once its children are read and it is in place.
    void requestLoadAfterElement(kyDynamicLoader* loader, bool load);

    const kyRefPointer<kyNode>& getCurrentNode() const { return m_currentNode; }
    void setCurrentNode(kyNode* node) { m_currentNode = node; }
    const kyRefPointer<kyObject>& getCurrentObject() const { return m_currentObject; }
    void setCurrentObject(kyObject* object) { m_currentObject = object; }
    const kyRefPointer<kyGroup>& getCurrentGroup() const { return m_currentGroup; }
    void setCurrentGroup(kyGroup* group) { m_currentGroup = group; }
    const kyRefPointer<kyNode>& getTopNode() const { return m_topNode; }
    void setTopNode(kyNode* node) { m_topNode = node; }

    const kyDynamicArray<unsigned int>& getCurrentULongArray() const { return m_ulongArray; }
    const kyDynamicArray<int>& getCurrentIntArray() const { return m_intArray; }
    const kyDynamicArray<float>& getCurrentFloatArray() const { return m_floatArray; }
    const kyVec2& getCurrentVec2() const { return m_vec2; }
    const kyDynamicArray<kyVec2>& getCurrentVec2Array() const { return m_vec2Array; }
    const kyVec3& getCurrentVec3() const { return m_vec3; }
    const kyDynamicArray<kyVec3>& getCurrentVec3Array() const { return m_vec3Array; }
    const kyVec4& getCurrentVec4() const { return m_vec4; }
    const kyDynamicArray<kyVec4>& getCurrentVec4Array() const { return m_vec4Array; }
    const kyMatrix4& getCurrentMatrix4() const { return m_matrix4; }
    const kyVec3_<double>& getCurrentDoubleXYZ() const { return m_doubleXYZ; }
    const kyWeightValue& getCurrentWeightValue() const { return m_weightValue; }
    const kyWeight& getCurrentWeight() const { return m_weight; }
    const kyDynamicArray<kyWeight>& getCurrentWeightArray() const { return m_weightArray; }

    /// Value parsers of an attribute text. An error stays in the value
    /// parser (getValueError): the calling handler sets its own message.
    kyParseResult parseVec3(const kyString& text);
    kyParseResult parseVec4(const kyString& text);
    kyParseResult parseDoubleXYZ(const kyString& text);
    kyParseResult parseMatrix4(const kyString& text);
    /// The error text of the last text parse.
    const kyString& getValueError() const;

    /// Value parsers of the element contents, at the reader's position; an
    /// error becomes the reader's error. The list readers take a count hint.
    kyParseResult readVec2();
    kyParseResult readVec4();
    kyParseResult readFloatArray(unsigned int hint);
    kyParseResult readIntArray(unsigned int hint);
    kyParseResult readULongArray(unsigned int hint);
    kyParseResult readVec2Array(unsigned int hint);
    kyParseResult readVec3Array(unsigned int hint);
    kyParseResult readVec4Array(unsigned int hint);
    kyParseResult readWeightArray(unsigned int hint);

private:
    friend class kyKYLReaderParser;

    /// Runs one parse of the parser over text.
    kyParseResult parseText(const kyString& text, kyParseResult (kyKYLReaderParser::*parse)());
    /// Lends the reader's input to the parser for one parse of the contents.
    template <class Parse>
    kyParseResult parseContents(Parse parse);
    void clearStacks();
    void clearReferences();
    void clearElementEndWork();

    /// Work that waits for the text or the end of an open element.
    struct ElementEndWork
    {
        size_t depth;          ///< the element's entry count in m_groupStack
        kyReference* object;   ///< the frame group or the loader (one reference)
        unsigned int count;    ///< frame durations still expected (frame groups)
        bool isLoader;         ///< a load request rather than a duration list
        bool load;             ///< the load request
    };

    kyRefPointer<kyNode> m_currentNode;
    kyRefPointer<kyObject> m_currentObject;
    kyRefPointer<kyGroup> m_currentGroup;
    kyRefPointer<kyNode> m_topNode;
    kyDynamicArray<unsigned int> m_ulongArray;
    kyDynamicArray<int> m_intArray;
    kyDynamicArray<float> m_floatArray;
    kyVec2 m_vec2;
    kyDynamicArray<kyVec2> m_vec2Array;
    kyVec3 m_vec3;
    kyDynamicArray<kyVec3> m_vec3Array;
    kyVec4 m_vec4;
    kyDynamicArray<kyVec4> m_vec4Array;
    kyMatrix4 m_matrix4;
    kyVec3_<double> m_doubleXYZ;
    kyWeightValue m_weightValue;
    kyWeight m_weight;
    kyDynamicArray<kyWeight> m_weightArray;
    /// Saved contexts, one per open element; each entry holds a reference.
    /// (Raw pointers: a copied kyRefPointer may clone its node.)
    std::vector<kyGroup*> m_groupStack;
    std::vector<kyObject*> m_objectStack;
    /// id -> object, each holding a reference.
    std::unordered_map<unsigned int, kyReference*> m_references;
    std::unique_ptr<kyKYLReaderParser> m_parser;
    std::vector<ElementEndWork> m_elementEndWork;
};

#endif
