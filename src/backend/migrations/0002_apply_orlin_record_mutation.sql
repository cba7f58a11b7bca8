-- apply_orlin_record_mutation: the one way a signed-in account changes its
-- records. Answers one JSON object:
--   {"outcome": "accepted" | "duplicate" | "conflict" | "rejected",
--    "record": <the row after the change, or the server's row>,
--    "safe_error_code": <a short code that may be shown to the user>}
--
-- * A mutation id the account already applied answers "duplicate" with the
--   record as it stands, and changes nothing.
-- * "update" and "restore" whose base version is not the row's version answer
--   "conflict" with the server's row. "create" of a record that exists
--   answers "conflict" too.
-- * "delete" turns the row into a tombstone (deleted_at set) whatever its
--   base version: the client can only retry a refused delete, never resolve
--   it, and the tombstone keeps the newer content for a restore.
-- * Every accepted change raises the version by one and sets updated_at; the
--   server sets created_at and updated_at. updated_at is kept to whole
--   milliseconds and grows strictly within an account, so a client's cursor
--   (a time to the millisecond and an id) never skips or repeats a row.
-- * A payload the table cannot hold answers "rejected" with a safe code,
--   never with the database's own message. Transient failures (a lock
--   time-out, a lost connection) stay errors, so that the client retries.

-- A wire time: ISO 8601 with or without a zone; without one it is UTC.
create or replace function orlin_private.wire_time(value jsonb)
returns timestamptz
language plpgsql
stable
set search_path = ''
as $$
declare
  text_value text;
begin
  if value is null or jsonb_typeof(value) = 'null' then
    return null;
  end if;
  if jsonb_typeof(value) <> 'string' then
    raise exception 'not a time' using errcode = '22007';
  end if;
  text_value := value #>> '{}';
  if text_value !~ '^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|z|[+-]\d{2}(:?\d{2})?)?$' then
    raise exception 'not a time' using errcode = '22007';
  end if;
  if text_value ~ '(Z|z|[+-]\d{2}(:?\d{2})?)$' then
    return text_value::timestamptz;
  end if;
  return text_value::timestamp at time zone 'UTC';
end
$$;

-- The first thing wrong with a record payload, as a safe code; null when it
-- can be stored.
create or replace function orlin_private.record_payload_error(payload jsonb)
returns text
language plpgsql
stable
set search_path = ''
as $$
declare
  element jsonb;
  source jsonb;
begin
  if payload is null or jsonb_typeof(payload) <> 'object' then
    return 'invalid_record';
  end if;
  if jsonb_typeof(payload -> 'record_type') is distinct from 'string'
     or payload ->> 'record_type' not in ('task', 'bookmark') then
    return 'invalid_record_type';
  end if;
  if jsonb_typeof(payload -> 'title') is distinct from 'string'
     or char_length(payload ->> 'title') not between 1 and 10000 then
    return 'invalid_title';
  end if;
  if jsonb_typeof(payload -> 'body') is distinct from 'string'
     or char_length(payload ->> 'body') > 1000000 then
    return 'invalid_body';
  end if;
  source := payload -> 'source';
  if jsonb_typeof(source) is distinct from 'object'
     or jsonb_typeof(source -> 'applicationName') is distinct from 'string'
     or coalesce(jsonb_typeof(source -> 'bundleIdentifier'), 'null') not in ('string', 'null')
     or coalesce(jsonb_typeof(source -> 'sourceURL'), 'null') not in ('string', 'null')
     or coalesce(jsonb_typeof(source -> 'processIdentifier'), 'null') not in ('number', 'null')
     or length(source::text) > 20000 then
    return 'invalid_source';
  end if;
  if jsonb_typeof(source -> 'processIdentifier') = 'number'
     and ((source ->> 'processIdentifier')::numeric <> trunc((source ->> 'processIdentifier')::numeric)
          or (source ->> 'processIdentifier')::numeric not between -2147483648 and 2147483647) then
    return 'invalid_source';
  end if;
  if coalesce(jsonb_typeof(payload -> 'priority'), 'null') <> 'null'
     and (jsonb_typeof(payload -> 'priority') <> 'string'
          or payload ->> 'priority' not in ('low', 'medium', 'high')) then
    return 'invalid_priority';
  end if;
  if jsonb_typeof(payload -> 'tags') is distinct from 'array'
     or jsonb_array_length(payload -> 'tags') > 50 then
    return 'invalid_tags';
  end if;
  for element in select value from jsonb_array_elements(payload -> 'tags') loop
    if jsonb_typeof(element) <> 'string' or char_length(element #>> '{}') > 1000 then
      return 'invalid_tags';
    end if;
  end loop;
  if jsonb_typeof(payload -> 'labels') is distinct from 'array' then
    return 'invalid_labels';
  end if;
  for element in select value from jsonb_array_elements(payload -> 'labels') loop
    if jsonb_typeof(element) <> 'string' or element #>> '{}' not in ('Work', 'Personal') then
      return 'invalid_labels';
    end if;
  end loop;
  if jsonb_typeof(payload -> 'progress') is distinct from 'string'
     or payload ->> 'progress' not in ('Not Started', 'Working', 'Waiting', 'Completed', 'Failed') then
    return 'invalid_progress';
  end if;
  if jsonb_typeof(payload -> 'is_done') is distinct from 'boolean'
     or jsonb_typeof(payload -> 'ai_assisted') is distinct from 'boolean' then
    return 'invalid_flags';
  end if;
  if jsonb_typeof(payload -> 'client_created_at') is distinct from 'string' then
    return 'invalid_date';
  end if;
  begin
    perform orlin_private.wire_time(payload -> 'client_created_at'),
            orlin_private.wire_time(payload -> 'due_date'),
            orlin_private.wire_time(payload -> 'completed_at');
  exception when data_exception then
    return 'invalid_date';
  end;
  if coalesce(jsonb_typeof(payload -> 'notion_page_id'), 'null') not in ('string', 'null')
     or char_length(payload ->> 'notion_page_id') > 2000
     or coalesce(jsonb_typeof(payload -> 'notion_page_url'), 'null') not in ('string', 'null')
     or char_length(payload ->> 'notion_page_url') > 4000 then
    return 'invalid_notion_page';
  end if;
  return null;
end
$$;

create or replace function public.apply_orlin_record_mutation(
  p_mutation_id uuid,
  p_record_id uuid,
  p_operation text,
  p_base_version bigint,
  p_record jsonb
)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  owner uuid := auth.uid();
  seen orlin_private.record_mutations%rowtype;
  existing public.orlin_records%rowtype;
  result_row public.orlin_records%rowtype;
  problem text;
  stamp timestamptz;
begin
  if owner is null then
    raise exception 'permission denied: no signed-in account' using errcode = '42501';
  end if;
  if p_mutation_id is null or p_record_id is null then
    return jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'invalid_mutation');
  end if;
  if p_operation is null or p_operation not in ('create', 'update', 'delete', 'restore') then
    return jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'invalid_operation');
  end if;

  -- One change of an account at a time: the idempotency check and the
  -- updated_at order both rely on it.
  perform pg_advisory_xact_lock(hashtextextended('orlin_records:' || owner::text, 0));

  select * into seen
    from orlin_private.record_mutations m
   where m.owner_id = owner and m.mutation_id = p_mutation_id;
  if found then
    if seen.record_id <> p_record_id then
      return jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'mutation_id_reused');
    end if;
    select * into existing from public.orlin_records r where r.id = p_record_id;
    if not found then
      return jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'record_not_found');
    end if;
    return jsonb_build_object('outcome', 'duplicate', 'record', to_jsonb(existing));
  end if;

  if p_operation in ('create', 'update') or (p_operation = 'restore' and p_record is not null
                                            and jsonb_typeof(p_record) <> 'null') then
    problem := orlin_private.record_payload_error(p_record);
    if problem is not null then
      return jsonb_build_object('outcome', 'rejected', 'safe_error_code', problem);
    end if;
  end if;

  -- The row policies hide every other account's rows here.
  select * into existing from public.orlin_records r where r.id = p_record_id for update;

  if p_operation = 'create' and found then
    return jsonb_build_object('outcome', 'conflict', 'record', to_jsonb(existing));
  end if;
  if p_operation <> 'create' and not found then
    return jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'record_not_found');
  end if;
  if p_operation in ('update', 'restore') and p_base_version is distinct from existing.version then
    return jsonb_build_object('outcome', 'conflict', 'record', to_jsonb(existing));
  end if;
  if p_operation = 'delete' and existing.deleted_at is not null then
    -- Already a tombstone: nothing changes, and the answer says so.
    insert into orlin_private.record_mutations (owner_id, mutation_id, record_id, operation)
    values (owner, p_mutation_id, p_record_id, p_operation);
    return jsonb_build_object('outcome', 'accepted', 'record', to_jsonb(existing));
  end if;

  stamp := greatest(date_trunc('milliseconds', clock_timestamp()),
                    (select max(r.updated_at) + interval '1 millisecond'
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
        array(select jsonb_array_elements_text(p_record -> 'tags')),
        array(select jsonb_array_elements_text(p_record -> 'labels')),
        p_record ->> 'progress', (p_record ->> 'is_done')::boolean, (p_record ->> 'ai_assisted')::boolean,
        orlin_private.wire_time(p_record -> 'completed_at'),
        orlin_private.wire_time(p_record -> 'client_created_at'), stamp, stamp, 1,
        null, p_record ->> 'notion_page_id', p_record ->> 'notion_page_url')
      returning * into result_row;
    elsif p_operation = 'delete' then
      update public.orlin_records r
         set deleted_at = stamp, updated_at = stamp, version = existing.version + 1
       where r.id = p_record_id
      returning * into result_row;
    elsif p_record is null or jsonb_typeof(p_record) = 'null' then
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
             tags = array(select jsonb_array_elements_text(p_record -> 'tags')),
             labels = array(select jsonb_array_elements_text(p_record -> 'labels')),
             progress = p_record ->> 'progress',
             is_done = (p_record ->> 'is_done')::boolean,
             ai_assisted = (p_record ->> 'ai_assisted')::boolean,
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
      return jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'record_unavailable');
    when foreign_key_violation then
      return jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'account_unavailable');
    when integrity_constraint_violation or data_exception then
      return jsonb_build_object('outcome', 'rejected', 'safe_error_code', 'invalid_record');
  end;

  insert into orlin_private.record_mutations (owner_id, mutation_id, record_id, operation)
  values (owner, p_mutation_id, p_record_id, p_operation);
  return jsonb_build_object('outcome', 'accepted', 'record', to_jsonb(result_row));
end
$$;

-- The procedure runs as the writer role, which the row policies bind.
-- Changing a function's owner needs the new owner to be able to create in
-- its schema; that right is lent for the change only.
do $$
begin
  execute format('grant orlin_record_writer to %I', current_user);
end
$$;
grant create on schema public to orlin_record_writer;
alter function public.apply_orlin_record_mutation(uuid, uuid, text, bigint, jsonb) owner to orlin_record_writer;
revoke create on schema public from orlin_record_writer;
grant usage on schema public to orlin_record_writer;

revoke all on function orlin_private.wire_time(jsonb) from public;
revoke all on function orlin_private.record_payload_error(jsonb) from public;
grant execute on function orlin_private.wire_time(jsonb) to orlin_record_writer;
grant execute on function orlin_private.record_payload_error(jsonb) to orlin_record_writer;

revoke all on function public.apply_orlin_record_mutation(uuid, uuid, text, bigint, jsonb) from public, anon;
grant execute on function public.apply_orlin_record_mutation(uuid, uuid, text, bigint, jsonb) to authenticated;
