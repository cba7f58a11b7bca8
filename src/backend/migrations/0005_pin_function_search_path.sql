-- The functions of 0002 and 0003 again, unchanged in what they do, with a
-- search path that the caller cannot bend.
--
-- `set search_path = ''` still looks up type and table names in the
-- caller's temporary schema (pg_temp) first. A signed-in caller could create
-- pg_temp.uuid, pg_temp.text or pg_temp.jsonb as a domain whose check calls
-- a function of theirs, and that check then ran with the rights of the
-- function's owner. Naming pg_temp last puts it behind pg_catalog, and it is
-- never searched for functions or operators; every name is qualified besides,
-- so that none depends on the path at all. The helpers that are not security
-- definers get the same, since they run with the definer's rights when the
-- mutation procedure calls them.
--
-- Safe to run again.

create or replace function orlin_private.wire_time(value pg_catalog.jsonb)
returns pg_catalog.timestamptz
language plpgsql
stable
set search_path = pg_catalog, pg_temp
as $$
declare
  text_value pg_catalog.text;
begin
  if value is null or pg_catalog.jsonb_typeof(value) = 'null' then
    return null;
  end if;
  if pg_catalog.jsonb_typeof(value) <> 'string' then
    raise exception 'not a time' using errcode = '22007';
  end if;
  text_value := value #>> '{}';
  if text_value !~ '^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|z|[+-]\d{2}(:?\d{2})?)?$' then
    raise exception 'not a time' using errcode = '22007';
  end if;
  if text_value ~ '(Z|z|[+-]\d{2}(:?\d{2})?)$' then
    return text_value::pg_catalog.timestamptz;
  end if;
  return pg_catalog.timezone('UTC', text_value::pg_catalog.timestamp);
end
$$;

create or replace function orlin_private.record_payload_error(payload pg_catalog.jsonb)
returns pg_catalog.text
language plpgsql
stable
set search_path = pg_catalog, pg_temp
as $$
declare
  element pg_catalog.jsonb;
  source pg_catalog.jsonb;
begin
  if payload is null or pg_catalog.jsonb_typeof(payload) <> 'object' then
    return 'invalid_record';
  end if;
  if pg_catalog.jsonb_typeof(payload -> 'record_type') is distinct from 'string'
     or payload ->> 'record_type' not in ('task', 'bookmark') then
    return 'invalid_record_type';
  end if;
  if pg_catalog.jsonb_typeof(payload -> 'title') is distinct from 'string'
     or pg_catalog.char_length(payload ->> 'title') not between 1 and 10000 then
    return 'invalid_title';
  end if;
  if pg_catalog.jsonb_typeof(payload -> 'body') is distinct from 'string'
     or pg_catalog.char_length(payload ->> 'body') > 1000000 then
    return 'invalid_body';
  end if;
  source := payload -> 'source';
  if pg_catalog.jsonb_typeof(source) is distinct from 'object'
     or pg_catalog.jsonb_typeof(source -> 'applicationName') is distinct from 'string'
     or coalesce(pg_catalog.jsonb_typeof(source -> 'bundleIdentifier'), 'null') not in ('string', 'null')
     or coalesce(pg_catalog.jsonb_typeof(source -> 'sourceURL'), 'null') not in ('string', 'null')
     or coalesce(pg_catalog.jsonb_typeof(source -> 'processIdentifier'), 'null') not in ('number', 'null')
     or pg_catalog.length(source::pg_catalog.text) > 20000 then
    return 'invalid_source';
  end if;
  if pg_catalog.jsonb_typeof(source -> 'processIdentifier') = 'number'
     and ((source ->> 'processIdentifier')::pg_catalog.numeric
            <> pg_catalog.trunc((source ->> 'processIdentifier')::pg_catalog.numeric)
          or (source ->> 'processIdentifier')::pg_catalog.numeric not between -2147483648 and 2147483647) then
    return 'invalid_source';
  end if;
  if coalesce(pg_catalog.jsonb_typeof(payload -> 'priority'), 'null') <> 'null'
     and (pg_catalog.jsonb_typeof(payload -> 'priority') <> 'string'
          or payload ->> 'priority' not in ('low', 'medium', 'high')) then
    return 'invalid_priority';
  end if;
  if pg_catalog.jsonb_typeof(payload -> 'tags') is distinct from 'array'
     or pg_catalog.jsonb_array_length(payload -> 'tags') > 50 then
    return 'invalid_tags';
  end if;
  for element in select e.value from pg_catalog.jsonb_array_elements(payload -> 'tags') e loop
    if pg_catalog.jsonb_typeof(element) <> 'string' or pg_catalog.char_length(element #>> '{}') > 1000 then
      return 'invalid_tags';
    end if;
  end loop;
  if pg_catalog.jsonb_typeof(payload -> 'labels') is distinct from 'array' then
    return 'invalid_labels';
  end if;
  for element in select e.value from pg_catalog.jsonb_array_elements(payload -> 'labels') e loop
    if pg_catalog.jsonb_typeof(element) <> 'string' or element #>> '{}' not in ('Work', 'Personal') then
      return 'invalid_labels';
    end if;
  end loop;
  if pg_catalog.jsonb_typeof(payload -> 'progress') is distinct from 'string'
     or payload ->> 'progress' not in ('Not Started', 'Working', 'Waiting', 'Completed', 'Failed') then
    return 'invalid_progress';
  end if;
  if pg_catalog.jsonb_typeof(payload -> 'is_done') is distinct from 'boolean'
     or pg_catalog.jsonb_typeof(payload -> 'ai_assisted') is distinct from 'boolean' then
    return 'invalid_flags';
  end if;
  if pg_catalog.jsonb_typeof(payload -> 'client_created_at') is distinct from 'string' then
    return 'invalid_date';
  end if;
  begin
    perform orlin_private.wire_time(payload -> 'client_created_at'),
            orlin_private.wire_time(payload -> 'due_date'),
            orlin_private.wire_time(payload -> 'completed_at');
  exception when data_exception then
    return 'invalid_date';
  end;
  if coalesce(pg_catalog.jsonb_typeof(payload -> 'notion_page_id'), 'null') not in ('string', 'null')
     or pg_catalog.char_length(payload ->> 'notion_page_id') > 2000
     or coalesce(pg_catalog.jsonb_typeof(payload -> 'notion_page_url'), 'null') not in ('string', 'null')
     or pg_catalog.char_length(payload ->> 'notion_page_url') > 4000 then
    return 'invalid_notion_page';
  end if;
  return null;
end
$$;

-- Replacing a function needs its owner's rights, which 0002 lent to the
-- role that applies the migrations; asked again so that this file stands
-- on its own.
do $$
begin
  execute pg_catalog.format('grant orlin_record_writer to %I', current_user);
end
$$;

create or replace function public.apply_orlin_record_mutation(
  p_mutation_id pg_catalog.uuid,
  p_record_id pg_catalog.uuid,
  p_operation pg_catalog.text,
  p_base_version pg_catalog.int8,
  p_record pg_catalog.jsonb
)
returns pg_catalog.jsonb
language plpgsql
security definer
set search_path = pg_catalog, pg_temp
as $$
declare
  owner pg_catalog.uuid := auth.uid();
  seen orlin_private.record_mutations%rowtype;
  existing public.orlin_records%rowtype;
  result_row public.orlin_records%rowtype;
  problem pg_catalog.text;
  stamp pg_catalog.timestamptz;
begin
  if owner is null then
    raise exception 'permission denied: no signed-in account' using errcode = '42501';
  end if;
  if p_mutation_id is null or p_record_id is null then
    return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'invalid_mutation');
  end if;
  if p_operation is null or p_operation not in ('create', 'update', 'delete', 'restore') then
    return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'invalid_operation');
  end if;

  -- One change of an account at a time: the idempotency check and the
  -- updated_at order both rely on it.
  perform pg_catalog.pg_advisory_xact_lock(
    pg_catalog.hashtextextended('orlin_records:' || owner::pg_catalog.text, 0));

  select * into seen
    from orlin_private.record_mutations m
   where m.owner_id = owner and m.mutation_id = p_mutation_id;
  if found then
    if seen.record_id <> p_record_id then
      return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'mutation_id_reused');
    end if;
    select * into existing from public.orlin_records r where r.id = p_record_id;
    if not found then
      return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'record_not_found');
    end if;
    return pg_catalog.jsonb_build_object('outcome', 'duplicate', 'record', pg_catalog.to_jsonb(existing));
  end if;

  if p_operation in ('create', 'update') or (p_operation = 'restore' and p_record is not null
                                            and pg_catalog.jsonb_typeof(p_record) <> 'null') then
    problem := orlin_private.record_payload_error(p_record);
    if problem is not null then
      return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', problem);
    end if;
  end if;

  -- The row policies hide every other account's rows here.
  select * into existing from public.orlin_records r where r.id = p_record_id for update;

  if p_operation = 'create' and found then
    return pg_catalog.jsonb_build_object('outcome', 'conflict', 'record', pg_catalog.to_jsonb(existing));
  end if;
  if p_operation <> 'create' and not found then
    return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'record_not_found');
  end if;
  if p_operation in ('update', 'restore') and p_base_version is distinct from existing.version then
    return pg_catalog.jsonb_build_object('outcome', 'conflict', 'record', pg_catalog.to_jsonb(existing));
  end if;
  if p_operation = 'delete' and existing.deleted_at is not null then
    -- Already a tombstone: nothing changes, and the answer says so.
    insert into orlin_private.record_mutations (owner_id, mutation_id, record_id, operation)
    values (owner, p_mutation_id, p_record_id, p_operation);
    return pg_catalog.jsonb_build_object('outcome', 'accepted', 'record', pg_catalog.to_jsonb(existing));
  end if;

  stamp := greatest(pg_catalog.date_trunc('milliseconds', pg_catalog.clock_timestamp()),
                    (select pg_catalog.max(r.updated_at) + '1 millisecond'::pg_catalog.interval
                       from public.orlin_records r where r.owner_id = owner));

  begin
    if p_operation = 'create' then
      insert into public.orlin_records (
        id, owner_id, record_type, title, body, source, due_date, priority, tags, labels, progress,
        is_done, ai_assisted, completed_at, client_created_at, created_at, updated_at, version,
        deleted_at, notion_page_id, notion_page_url)
      values (
        p_record_id, owner, p_record ->> 'record_type', p_record ->> 'title', p_record ->> 'body',
        p_record -> 'source', orlin_private.wire_time(p_record -> 'due_date'), p_record ->> 'priority',
        array(select pg_catalog.jsonb_array_elements_text(p_record -> 'tags')),
        array(select pg_catalog.jsonb_array_elements_text(p_record -> 'labels')),
        p_record ->> 'progress', (p_record ->> 'is_done')::pg_catalog.bool, (p_record ->> 'ai_assisted')::pg_catalog.bool,
        orlin_private.wire_time(p_record -> 'completed_at'),
        orlin_private.wire_time(p_record -> 'client_created_at'), stamp, stamp, 1,
        null, p_record ->> 'notion_page_id', p_record ->> 'notion_page_url')
      returning * into result_row;
    elsif p_operation = 'delete' then
      update public.orlin_records r
         set deleted_at = stamp, updated_at = stamp, version = existing.version + 1
       where r.id = p_record_id
      returning * into result_row;
    elsif p_record is null or pg_catalog.jsonb_typeof(p_record) = 'null' then
      -- A restore without a payload brings the tombstone back as it was.
      update public.orlin_records r
         set deleted_at = null, updated_at = stamp, version = existing.version + 1
       where r.id = p_record_id
      returning * into result_row;
    else
      -- An update keeps the row's deletion state (the payload carries none);
      -- a restore clears it.
      update public.orlin_records r
         set record_type = p_record ->> 'record_type',
             title = p_record ->> 'title',
             body = p_record ->> 'body',
             source = p_record -> 'source',
             due_date = orlin_private.wire_time(p_record -> 'due_date'),
             priority = p_record ->> 'priority',
             tags = array(select pg_catalog.jsonb_array_elements_text(p_record -> 'tags')),
             labels = array(select pg_catalog.jsonb_array_elements_text(p_record -> 'labels')),
             progress = p_record ->> 'progress',
             is_done = (p_record ->> 'is_done')::pg_catalog.bool,
             ai_assisted = (p_record ->> 'ai_assisted')::pg_catalog.bool,
             completed_at = orlin_private.wire_time(p_record -> 'completed_at'),
             client_created_at = orlin_private.wire_time(p_record -> 'client_created_at'),
             notion_page_id = p_record ->> 'notion_page_id',
             notion_page_url = p_record ->> 'notion_page_url',
             deleted_at = case when p_operation = 'restore' then null else r.deleted_at end,
             updated_at = stamp,
             version = existing.version + 1
       where r.id = p_record_id
      returning * into result_row;
    end if;
  exception
    when unique_violation then
      -- The id is taken by a row this account cannot see.
      return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'record_unavailable');
    when foreign_key_violation then
      return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'account_unavailable');
    when integrity_constraint_violation or data_exception then
      return pg_catalog.jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'invalid_record');
  end;

  insert into orlin_private.record_mutations (owner_id, mutation_id, record_id, operation)
  values (owner, p_mutation_id, p_record_id, p_operation);
  return pg_catalog.jsonb_build_object('outcome', 'accepted', 'record', pg_catalog.to_jsonb(result_row));
end
$$;

create or replace function public.delete_orlin_account()
returns pg_catalog.void
language plpgsql
security definer
set search_path = pg_catalog, pg_temp
as $$
declare
  owner pg_catalog.uuid := auth.uid();
begin
  if owner is null then
    raise exception 'permission denied: no signed-in account' using errcode = '42501';
  end if;
  -- Waits for a mutation of the account that is under way.
  perform pg_catalog.pg_advisory_xact_lock(
    pg_catalog.hashtextextended('orlin_records:' || owner::pg_catalog.text, 0));
  delete from public.orlin_records r where r.owner_id = owner;
  delete from orlin_private.record_mutations m where m.owner_id = owner;
  delete from auth.users u where u.id = owner;
end
$$;

-- Replacing keeps owners and grants; they are stated again all the same, so
-- that this file alone leaves them right.
revoke all on function orlin_private.wire_time(pg_catalog.jsonb) from public;
revoke all on function orlin_private.record_payload_error(pg_catalog.jsonb) from public;
grant execute on function orlin_private.wire_time(pg_catalog.jsonb) to orlin_record_writer;
grant execute on function orlin_private.record_payload_error(pg_catalog.jsonb) to orlin_record_writer;

revoke all on function public.apply_orlin_record_mutation(pg_catalog.uuid, pg_catalog.uuid, pg_catalog.text, pg_catalog.int8, pg_catalog.jsonb)
  from public, anon;
grant execute on function public.apply_orlin_record_mutation(pg_catalog.uuid, pg_catalog.uuid, pg_catalog.text, pg_catalog.int8, pg_catalog.jsonb)
  to authenticated;
revoke all on function public.delete_orlin_account() from public, anon;
grant execute on function public.delete_orlin_account() to authenticated;
