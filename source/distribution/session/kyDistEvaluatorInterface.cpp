/*
 * Supplies neutral bodies for the callbacks, so a derived class may override just some of them:
 * the five that return bool answer true, which lets the session go on to its next evaluator, and
 * onResult ignores the answer.
 */
#include "kyDistEvaluatorInterface.h"

kyDistEvaluatorInterface::kyDistEvaluatorInterface(kyType* classType) : m_classType(classType)
{
}

kyDistEvaluatorInterface::~kyDistEvaluatorInterface()
{
}

bool kyDistEvaluatorInterface::onNewObject(kyDistObject*, kyDistSession*)
{
    return true;
}

bool kyDistEvaluatorInterface::onRemoveObject(kyDistObject*)
{
    return true;
}

bool kyDistEvaluatorInterface::onUpdateObject(kyDistTransaction*, kyDistObject*)
{
    return true;
}

bool kyDistEvaluatorInterface::onRemoveAttributes(kyDistTransaction*, kyDistObject*)
{
    return true;
}

void kyDistEvaluatorInterface::onResult(bool)
{
}

bool kyDistEvaluatorInterface::onEvent(kyDistEvent*, kyDistSession*)
{
    return true;
}
