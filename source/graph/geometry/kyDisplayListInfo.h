#ifndef KYDISPLAYLISTINFO_H
#define KYDISPLAYLISTINFO_H

#include "kyGraphExport.h"
#include "kyRefIdStorage.h"
#include "kyRefPointer.h"

class kyContext;

/// The display lists of one geometry in one render context: a block of
/// consecutive list names, the deletion queue of the context that made them
/// and that context's serial number (-1: none). Lists are never deleted
/// here: destroy() queues their names, and the owning context's render
/// action deletes them on its own thread.
class KYGRAPH_EXPORT kyDisplayListInfo
{
public:
    kyDisplayListInfo();
    /// Base, count, serial number and queue reference (shared, never
    /// cloned): the copy names the same lists.
    kyDisplayListInfo(const kyDisplayListInfo& other);
    kyDisplayListInfo& operator=(const kyDisplayListInfo& other);
    /// destroy(), then the queue reference goes.
    virtual ~kyDisplayListInfo();

    /// destroy(), then, with a context, takes the display-list queue and the
    /// serial number of the context's state owner; then asks for count
    /// consecutive lists. Without a context no queue or serial is recorded.
    void create(kyContext* context, unsigned int count);
    /// Queues base .. base + count - 1 (in that order) when a queue is held,
    /// drops the queue and the serial number; base and count become 0.
    void destroy();
    /// Starts compiling list base + offset (GL_COMPILE).
    void compile(unsigned int offset);
    /// The same with GL_COMPILE_AND_EXECUTE.
    void compileAndExecute(unsigned int offset);
    void endCompile();
    /// Calls list base + offset.
    void execute(unsigned int offset);

    unsigned int getListBase() const { return m_listBase; }
    unsigned int getListCount() const { return m_listCount; }
    int getGeneration() const { return m_generation; }
    kyRefIdStorage* getDeletionQueue() const { return m_queue.get(); }
    /// The update ID of the geometry the list was compiled from, so that a
    /// context whose list predates a change compiles anew.
    unsigned int getCompiledID() const { return m_compiledID; }
    void setCompiledID(unsigned int id) { m_compiledID = id; }

private:
    unsigned int m_listBase;
    unsigned int m_listCount;
    kyRefPointer<kyRefIdStorage> m_queue;
    int m_generation;
    unsigned int m_compiledID;
};

#endif
